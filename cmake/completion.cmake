# Shell completions, installed where each shell looks for them (zsh: the
# directory Debian's zsh searches for packages' functions).
include(GNUInstallDirs)

if(NOT WIN32)
  install(FILES completion/pipepair.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pipepair)
  install(FILES completion/_pipepair DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES completion/pipepair.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
