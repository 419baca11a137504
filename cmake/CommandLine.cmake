# The command-line program: main.cpp dispatches to the commands, which parse, explain and print;
# the work itself is a library that the tests and the benchmark link too.
set(dravix_cli_core_sources
    tools/dravix/cli/CommandLine.cpp
    tools/dravix/cli/DecoderMessages.cpp
    tools/dravix/cli/Interrupt.cpp
    tools/dravix/cli/SignalPipe.cpp
    tools/dravix/cli/TextDistance.cpp
    tools/dravix/render/AudioThread.cpp
    tools/dravix/render/Batch.cpp
    tools/dravix/render/BatchPlan.cpp
    tools/dravix/render/EditorSnapshot.cpp
    tools/dravix/render/ParamSwitches.cpp
    tools/dravix/render/ParamText.cpp
    tools/dravix/render/PresetFile.cpp
    tools/dravix/render/ProcessorSettings.cpp
    tools/dravix/render/Renderer.cpp
    tools/dravix/render/RenderJob.cpp
    tools/dravix/render/SourceAudio.cpp
    tools/dravix/render/StandardStreams.cpp
    tools/dravix/audiofile/AtomicFile.cpp
    tools/dravix/audiofile/AudioFiles.cpp
    tools/dravix/audiofile/ChannelChoice.cpp
    tools/dravix/audiofile/HeaderCheck.cpp
    tools/dravix/audiofile/MpegStream.cpp
    tools/dravix/audiofile/SoundFile.cpp
    tools/dravix/audiofile/SoundFormat.cpp
    tools/dravix/analysis/FileFigures.cpp
    tools/dravix/analysis/KWeighting.cpp
    tools/dravix/analysis/LoudnessMeter.cpp
    tools/dravix/analysis/RenderTrace.cpp
    tools/dravix/analysis/TruePeakDetector.cpp
    tools/dravix/loudness/LoudnessStage.cpp
    tools/dravix/loudness/TruePeakLimiter.cpp
    tools/dravix/report/PngFile.cpp
    tools/dravix/report/RenderPlot.cpp
    tools/dravix/report/RenderReport.cpp
    tools/dravix/presets/Lv2Presets.cpp
    tools/dravix/presets/PresetExport.cpp
    tools/dravix/presets/VstPresetFile.cpp
    tools/dravix/live/JackClient.cpp
    tools/dravix/live/JackConnections.cpp
    tools/dravix/live/LiveEngine.cpp
    tools/dravix/live/PipeWireClient.cpp
    tools/dravix/live/StatusLine.cpp)
function(dravix_cli_library name)
    add_library(${name} STATIC ${ARGN} ${dravix_cli_core_sources})
    dravix_use_shared_code(${name})
    target_include_directories(${name} PUBLIC tools/dravix source)
    target_link_libraries(${name} PUBLIC PkgConfig::JACK PkgConfig::PIPEWIRE PkgConfig::EBUR128 PkgConfig::SNDFILE PkgConfig::MPG123 PkgConfig::SOXR)
    # What `dravix --version` prints and each report record carries.
    target_compile_definitions(${name} PUBLIC DRAVIX_VERSION="${PROJECT_VERSION}")
endfunction()
dravix_cli_library(dravix_cli_core)

add_executable(dravix
    tools/dravix/main.cpp
    tools/dravix/commands/Live.cpp
    tools/dravix/commands/Measure.cpp
    tools/dravix/commands/Params.cpp
    tools/dravix/commands/Presets.cpp
    tools/dravix/commands/Render.cpp
    tools/dravix/commands/Snapshot.cpp)
dravix_use_shared_code(dravix)
target_link_libraries(dravix PRIVATE dravix_cli_core)

add_executable(dravix-peer tools/dravix-peer/main.cpp)
dravix_use_shared_code(dravix-peer)
target_include_directories(dravix-peer PRIVATE source)

# Finishes the plug-in files for hosts once the wrappers link: the LV2 bundle's presets and
# description, and the VST3 presets that `./dravix install` places. Again whenever a wrapper
# relinks (the framework then writes its bundle files afresh) or the program changes.
add_executable(dravix-plugin-files tools/plugin-files/main.cpp)
dravix_use_shared_code(dravix-plugin-files)
target_link_libraries(dravix-plugin-files PRIVATE dravix_cli_core)
set(dravix_plugin_files_stamp "${CMAKE_BINARY_DIR}/plugin-files.stamp")
add_custom_command(OUTPUT "${dravix_plugin_files_stamp}"
    COMMAND dravix-plugin-files --lv2 "$<TARGET_FILE_DIR:KELDravix_LV2>"
    COMMAND dravix-plugin-files --vst3-presets "${CMAKE_BINARY_DIR}/KELDravix_artefacts/$<CONFIG>/VST3/presets"
    COMMAND ${CMAKE_COMMAND} -E touch "${dravix_plugin_files_stamp}"
    DEPENDS dravix-plugin-files KELDravix_LV2 KELDravix_VST3
    VERBATIM)
add_custom_target(dravix_plugin_files ALL DEPENDS "${dravix_plugin_files_stamp}")
