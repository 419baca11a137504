# What a system-wide install adds beside the binaries: the manual pages, made from their source in
# packaging/man by scdoc; the bash completion, whose presets, parameter IDs and choices come from
# the processor itself; and the Standalone's icon at a size the icon theme has a folder for.
find_program(DRAVIX_SCDOC scdoc REQUIRED)
find_program(DRAVIX_FFMPEG ffmpeg REQUIRED)
set(dravix_package_files "${CMAKE_BINARY_DIR}/packaging")

set(dravix_man_pages "")
foreach(page dravix dravix-peer kel-dravix)
    set(source "${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.scd")
    set(page_file "${dravix_package_files}/man/${page}.1")
    add_custom_command(OUTPUT "${page_file}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dravix_package_files}/man"
        COMMAND sh -c "\"$0\" < \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"" "${DRAVIX_SCDOC}" "${source}" "${page_file}"
        DEPENDS "${source}"
        VERBATIM)
    list(APPEND dravix_man_pages "${page_file}")
endforeach()

add_executable(dravix-completion-words tools/completion-words/main.cpp)
dravix_use_shared_code(dravix-completion-words)
target_link_libraries(dravix-completion-words PRIVATE dravix_cli_core)
set(dravix_completion "${dravix_package_files}/completion/dravix")
add_custom_command(OUTPUT "${dravix_completion}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dravix_package_files}/completion"
    COMMAND dravix-completion-words "${PROJECT_SOURCE_DIR}/packaging/completion/dravix.bash.in" "${dravix_completion}"
    DEPENDS dravix-completion-words "${PROJECT_SOURCE_DIR}/packaging/completion/dravix.bash.in"
    VERBATIM)

set(dravix_icon "${dravix_package_files}/icons/audio.quorvel.dravix.png")
add_custom_command(OUTPUT "${dravix_icon}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dravix_package_files}/icons"
    COMMAND "${DRAVIX_FFMPEG}" -loglevel error -i "${PROJECT_SOURCE_DIR}/resources/logo.png"
            -vf scale=256:256:flags=lanczos -frames:v 1 -y "${dravix_icon}"
    DEPENDS "${PROJECT_SOURCE_DIR}/resources/logo.png"
    VERBATIM)

add_custom_target(dravix_package_files ALL DEPENDS ${dravix_man_pages} "${dravix_completion}" "${dravix_icon}")
