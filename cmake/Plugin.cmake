# The plug-in's shared-code target is the one static library of the project: the plug-in
# wrappers, the renderer, the tests and the benchmark all link it, so JUCE is compiled once.
# JACK and LV2 are Linux's alone: the LV2 helper that writes the bundle's description cannot load
# a Windows library.
if(WIN32)
    set(dravix_formats VST3 Standalone)
else()
    set(dravix_formats VST3 LV2 Standalone)
endif()
juce_add_plugin(KELDravix
    PRODUCT_NAME "KEL Dravix"
    COMPANY_NAME "Quorvel Audio"
    BUNDLE_ID "audio.quorvel.dravix"
    PLUGIN_MANUFACTURER_CODE Qrvl
    PLUGIN_CODE Drvx
    FORMATS ${dravix_formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Restoration
    COPY_PLUGIN_AFTER_BUILD FALSE)

juce_generate_juce_header(KELDravix)

# On Windows the framework's export marks alone say what a host sees, and there is no LV2.
if(NOT WIN32)
    # A sanitized plug-in takes the sanitizer's runtime from the program that loads it, which the
    # wrappers' --no-undefined would refuse.
    if(dravix_sanitizers)
        target_link_options(KELDravix_VST3 PRIVATE -Wl,-z,undefs)
        target_link_options(KELDravix_LV2 PRIVATE -Wl,-z,undefs)
    endif()

    # A host sees the entry points alone. The LV2 ones are thin descriptors of ours over the
    # framework's, which its wrapper defines under names of their own.
    target_link_options(KELDravix_VST3 PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
    target_link_options(KELDravix_LV2 PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/lv2-exports.map")
    set_property(TARGET KELDravix_VST3 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
    set_property(TARGET KELDravix_LV2 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/lv2-exports.map")
    target_link_options(KELDravix_LV2 PRIVATE -Wl,--gc-sections)
    target_sources(KELDravix_LV2 PRIVATE source/Lv2Entry.cpp)
    set_source_files_properties(source/Lv2Entry.cpp PROPERTIES COMPILE_OPTIONS "${DRAVIX_WARNINGS}")
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp" PROPERTIES
        COMPILE_DEFINITIONS "lv2_descriptor=juce_lv2_descriptor;lv2ui_descriptor=juce_lv2ui_descriptor")
endif()
# The shared code carries the framework's plug-in hosting (lilv, serd, sord, zix and the VST3
# host) for the tests; every function and datum in a section of its own lets the wrappers' link
# leave out all that their entry points never reach, that hosting included.
target_compile_options(KELDravix PRIVATE -ffunction-sections -fdata-sections)
target_link_options(KELDravix_VST3 PRIVATE -Wl,--gc-sections)

target_sources(KELDravix PRIVATE
    source/Entry.cpp
    source/Processor/VelmoraProcessor.cpp
    source/Processor/Layout.cpp
    source/Processor/State.cpp
    source/Processor/StateXml.cpp
    source/Processor/Chain.cpp
    source/Processor/EditorAssembly.cpp
    source/share/AutomixFollower.cpp
    source/dsp/Avx512.cpp
    source/dsp/BodyStage.cpp
    source/dsp/Compressor.cpp
    source/dsp/Denoiser.cpp
    source/dsp/Enhancer.cpp
    source/dsp/FastMath.cpp
    source/dsp/FastMathWide.cpp
    source/dsp/FastMathWide16.cpp
    source/dsp/Gate.cpp
    source/dsp/RealFft.cpp
    source/dsp/Tamer.cpp
    source/eq/FreeEq.cpp
    source/dsp/BiquadDesign.cpp
    source/share/OutsideText.cpp
    source/share/SharedTables.cpp
    source/share/SpectrumShare.cpp
    source/share/GainReductionInfo.cpp
    source/share/InstanceLink.cpp
    source/eq/DynEq.cpp
    source/editor/FrameTick.cpp
    source/editor/Look.cpp
    source/editor/Editor.cpp
    source/editor/EditorLayout.cpp
    source/editor/EditorPainting.cpp
    source/editor/NeonBackdrop.cpp
    source/editor/ScaledEditor.cpp
    source/eqeditor/ParamUndo.cpp
    source/eqeditor/SoloPill.cpp
    source/eqeditor/FreeEqGraph.cpp
    source/eqeditor/FreeEqGraphInteraction.cpp
    source/eqeditor/FreeEqGraphPainting.cpp
    source/eqeditor/MiniBar.cpp
    source/eqeditor/DynPanel.cpp
    source/eqeditor/EqDrawer.cpp)
if(WIN32)
    target_sources(KELDravix PRIVATE source/share/SharedTablesWindows.cpp cmake/windows/msvcrt-tzname.c)
else()
    target_sources(KELDravix PRIVATE source/share/SharedTablesPosix.cpp)
endif()

set(dravix_resources
    ${PROJECT_SOURCE_DIR}/resources/logo.png
    ${PROJECT_SOURCE_DIR}/resources/presets/podcast-quiet-room.preset
    ${PROJECT_SOURCE_DIR}/resources/presets/noisy-room.preset
    ${PROJECT_SOURCE_DIR}/resources/presets/voice-over-close.preset
    ${PROJECT_SOURCE_DIR}/resources/presets/gentle-cleanup.preset)
juce_add_binary_data(DravixResources SOURCES ${dravix_resources})
# JUCE regenerates the binary data only when the list of files changes; configuring again when a
# file changes rewrites that list, so an edited preset reaches the binaries.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dravix_resources})


target_include_directories(KELDravix PRIVATE source)
get_target_property(dravix_sources KELDravix SOURCES)
list(FILTER dravix_sources INCLUDE REGEX "^source/")
set_source_files_properties(${dravix_sources} PROPERTIES COMPILE_OPTIONS "${DRAVIX_WARNINGS}")
# The eight-wide decibel conversions alone are built for AVX2 and FMA (and fuse their
# multiply-adds); they run only where the processor has both.
set_source_files_properties(source/dsp/FastMathWide.cpp PROPERTIES COMPILE_OPTIONS "${DRAVIX_WARNINGS};-mavx2;-mfma")
set_source_files_properties(source/dsp/FastMathWide16.cpp PROPERTIES COMPILE_OPTIONS "${DRAVIX_WARNINGS};-mavx2;-mfma;-mavx512f")

target_compile_definitions(KELDravix PRIVATE
    JucePlugin_LV2URI="urn:quorvel:dravix"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1)

target_link_libraries(KELDravix
    PRIVATE
        juce::juce_audio_utils
        juce::juce_vst3_headers
        DravixResources
        PkgConfig::FFTW
        PkgConfig::PUGIXML
    PUBLIC
        juce::juce_recommended_config_flags)

if(WIN32)
    # The FLAC and Ogg Vorbis files are the command-line program's, which stays on Linux. Every
    # library goes into the binaries, so that the plug-in and the programs need only Windows' own
    # DLLs; the image libraries the framework's loaders call come after those that call them.
    target_compile_definitions(KELDravix PRIVATE JUCE_JACK=0 JUCE_PLUGINHOST_LV2=0 JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
    target_link_libraries(KELDravix PRIVATE PkgConfig::IMAGES)
    target_link_options(KELDravix INTERFACE -static)
else()
    target_compile_definitions(KELDravix PRIVATE JUCE_JACK=1 JUCE_PLUGINHOST_LV2=1 JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1)
    target_link_libraries(KELDravix PRIVATE PkgConfig::CODECS)
endif()


# Executables that use the shared code see the same headers and definitions as the wrappers.
function(dravix_use_shared_code target)
    target_link_libraries(${target} PRIVATE KELDravix)
    target_compile_options(${target} PRIVATE ${DRAVIX_WARNINGS})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:KELDravix,INCLUDE_DIRECTORIES>)
endfunction()
