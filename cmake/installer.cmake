# The installer of the Windows program (makensis, Debian's nsis): setup.exe beside the
# program, made with it, and its silent install and uninstall under Wine as a test.
find_program(MAKENSIS makensis REQUIRED)
set(TOVRA_SETUP ${CMAKE_BINARY_DIR}/velmora-tovra-${PROJECT_VERSION}-setup.exe)
add_custom_command(OUTPUT ${TOVRA_SETUP}
  COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM=$<TARGET_FILE:qx_tovra>
    -DICON=${TOVRA_ICON} -DOUTFILE=${TOVRA_SETUP} ${CMAKE_SOURCE_DIR}/cmake/installer.nsi
  DEPENDS qx_tovra ${CMAKE_SOURCE_DIR}/cmake/installer.nsi ${TOVRA_ICON}
  COMMENT "Installer ${TOVRA_SETUP}")
add_custom_target(installer ALL DEPENDS ${TOVRA_SETUP})
if(TOVRA_BUILD_TESTS)
  add_test(NAME installer_wine COMMAND bash ${CMAKE_SOURCE_DIR}/tests/installer/silent_install.sh ${TOVRA_SETUP})
  set_tests_properties(installer_wine PROPERTIES TIMEOUT 300)
endif()
