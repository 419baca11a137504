# The command-line program: main.cpp dispatches to the commands, which parse, explain and print;
# the work itself is a library that the tests and the benchmark link too.
set(dravix_cli_core_sources
    tools/dravix/cli/CommandLine.cpp
    tools/dravix/cli/Interrupt.cpp
    tools/dravix/cli/SignalPipe.cpp
    tools/dravix/cli/TextDistance.cpp
    tools/dravix/render/AudioThread.cpp
    tools/dravix/render/Batch.cpp
    tools/dravix/render/BatchPlan.cpp
    tools/dravix/render/EditorSnapshot.cpp
    tools/dravix/render/ParamText.cpp
    tools/dravix/render/PresetFile.cpp
    tools/dravix/render/ProcessorSettings.cpp
    tools/dravix/render/Renderer.cpp
    tools/dravix/render/RenderJob.cpp
    tools/dravix/audiofile/AtomicFile.cpp
    tools/dravix/audiofile/AudioFiles.cpp
    tools/dravix/audiofile/HeaderCheck.cpp
    tools/dravix/audiofile/SoundFile.cpp
    tools/dravix/audiofile/SoundFormat.cpp
    tools/dravix/analysis/FileFigures.cpp
    tools/dravix/analysis/LoudnessMeter.cpp
    tools/dravix/analysis/RenderTrace.cpp
    tools/dravix/report/PngFile.cpp
    tools/dravix/report/RenderPlot.cpp
    tools/dravix/report/RenderReport.cpp
    tools/dravix/presets/Lv2Presets.cpp
    tools/dravix/presets/PresetExport.cpp
    tools/dravix/presets/VstPresetFile.cpp
    tools/dravix/live/LiveClient.cpp)
function(dravix_cli_library name)
    add_library(${name} STATIC ${ARGN} ${dravix_cli_core_sources})
    dravix_use_shared_code(${name})
    target_include_directories(${name} PUBLIC tools/dravix source)
    target_link_libraries(${name} PUBLIC PkgConfig::JACK PkgConfig::EBUR128 PkgConfig::SNDFILE)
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
# description, and the VST3 presets that `./dravix install` places.
add_executable(dravix-plugin-files tools/plugin-files/main.cpp)
dravix_use_shared_code(dravix-plugin-files)
target_link_libraries(dravix-plugin-files PRIVATE dravix_cli_core)
add_dependencies(KELDravix_LV2 dravix-plugin-files)
add_dependencies(KELDravix_VST3 dravix-plugin-files)
add_custom_command(TARGET KELDravix_LV2 POST_BUILD
    COMMAND dravix-plugin-files --lv2 "$<TARGET_FILE_DIR:KELDravix_LV2>" VERBATIM)
add_custom_command(TARGET KELDravix_VST3 POST_BUILD
    COMMAND dravix-plugin-files --vst3-presets "${CMAKE_BINARY_DIR}/KELDravix_artefacts/$<CONFIG>/VST3/presets" VERBATIM)
