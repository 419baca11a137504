# The fuzz targets see the coverage of the code they test: a second copy of the library's own
# sources, instrumented for libFuzzer (the framework's modules come from the library itself).
add_library(DravixFuzzed OBJECT EXCLUDE_FROM_ALL ${dravix_sources})
target_compile_options(DravixFuzzed PRIVATE -fsanitize=fuzzer-no-link $<TARGET_PROPERTY:KELDravix,COMPILE_OPTIONS>)
target_compile_definitions(DravixFuzzed PRIVATE $<TARGET_PROPERTY:KELDravix,COMPILE_DEFINITIONS>)
target_include_directories(DravixFuzzed PRIVATE $<TARGET_PROPERTY:KELDravix,INCLUDE_DIRECTORIES>)
add_dependencies(DravixFuzzed KELDravix)

# The same for the fuzz targets, instrumented as DravixFuzzed is, so that they see the coverage
# of the readers they feed.
dravix_cli_library(dravix_cli_core_fuzzed EXCLUDE_FROM_ALL)
target_compile_options(dravix_cli_core_fuzzed PRIVATE -fsanitize=fuzzer-no-link)

# The readers of outside bytes are fuzzed with libFuzzer for a fixed time on every test run, with
# coverage of the library's own code; an input that takes seconds counts as a finding. Each keeps
# what it finds in the build folder for the next run.
function(dravix_fuzz_target name source seeds test max_len)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${source} $<TARGET_OBJECTS:DravixFuzzed>)
    dravix_use_shared_code(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/source)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE dravix_cli_core_fuzzed PkgConfig::PUGIXML PkgConfig::FFTW)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tests/${name}-corpus)
    add_test(NAME ${test}
             COMMAND ${name} -max_total_time=20 -rss_limit_mb=4096 -timeout=5 -max_len=${max_len}
                     ${PROJECT_BINARY_DIR}/tests/${name}-corpus ${PROJECT_SOURCE_DIR}/tests/${seeds})
    set_tests_properties(${test} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

# Both shared files and the control bytes fit in the shared-file fuzzer's longest input. libFuzzer
# does not run under ThreadSanitizer.
if(NOT DRAVIX_SANITIZE STREQUAL "thread")
    dravix_fuzz_target(dravix_state_fuzz StateFuzz.cpp fuzz-seeds StateFuzz.SetStateInformation 8192)
    dravix_fuzz_target(dravix_shared_files_fuzz SharedFilesFuzz.cpp fuzz-seeds-shared SharedFilesFuzz.ClaimTickAndFollow 74904)
    dravix_fuzz_target(dravix_audio_file_fuzz AudioFileFuzz.cpp fuzz-seeds-audio AudioFileFuzz.ReadAnything 65536)
endif()
