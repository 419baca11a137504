# A system-wide install, as a package lays it out (`cmake --install build --prefix /usr`): the
# plug-ins where hosts look for them system-wide, their presets in the VST3 system preset folder,
# the programs, their manual pages and completion, and the Standalone's menu entry and icon.
set(dravix_artefacts "${CMAKE_BINARY_DIR}/KELDravix_artefacts/${CMAKE_BUILD_TYPE}")
install(DIRECTORY "${dravix_artefacts}/VST3/KEL Dravix.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${dravix_artefacts}/LV2/KEL Dravix.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${dravix_artefacts}/VST3/presets/" DESTINATION share/vst3/presets)
install(PROGRAMS "${dravix_artefacts}/Standalone/KEL Dravix" DESTINATION bin RENAME kel-dravix)
install(TARGETS dravix dravix-peer DESTINATION bin)
install(FILES ${dravix_man_pages} DESTINATION share/man/man1)
install(FILES "${dravix_completion}" DESTINATION share/bash-completion/completions)
install(FILES packaging/desktop/audio.quorvel.dravix.desktop DESTINATION share/applications)
install(FILES "${dravix_icon}" DESTINATION share/icons/hicolor/256x256/apps)
