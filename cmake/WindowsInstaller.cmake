# brevanta-setup.exe, made with NSIS from whichever programs this build has: brevanta-cli.exe
# always, brevanta.exe where the window is built. Skipped with a note where makensis is missing.
find_program(BREVANTA_MAKENSIS makensis)
if(NOT BREVANTA_MAKENSIS)
  message(STATUS "makensis not found: no installer (apt-get install nsis)")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(BREVANTA_ICON ${CMAKE_BINARY_DIR}/brevanta.ico)
add_custom_command(OUTPUT ${BREVANTA_ICON}
                   COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/svg-to-ico.py
                           ${PROJECT_SOURCE_DIR}/res/brevanta.svg ${BREVANTA_ICON}
                   DEPENDS ${PROJECT_SOURCE_DIR}/scripts/svg-to-ico.py
                           ${PROJECT_SOURCE_DIR}/res/brevanta.svg
                   COMMENT "Drawing the icon")

set(BREVANTA_SETUP ${CMAKE_BINARY_DIR}/brevanta-setup.exe)
set(programs -DCLI_EXE=$<TARGET_FILE:brevanta-cli>)
set(program_targets brevanta-cli)
if(TARGET brevanta_win32)
  list(APPEND programs -DGUI_EXE=$<TARGET_FILE:brevanta_win32>)
  list(APPEND program_targets brevanta_win32)
endif()
add_custom_command(OUTPUT ${BREVANTA_SETUP}
                   COMMAND ${BREVANTA_MAKENSIS} -V2 -DOUTFILE=${BREVANTA_SETUP}
                           -DVERSION=${PROJECT_VERSION} -DICON=${BREVANTA_ICON} ${programs}
                           ${PROJECT_SOURCE_DIR}/res/windows/brevanta.nsi
                   DEPENDS ${program_targets} ${BREVANTA_ICON}
                           ${PROJECT_SOURCE_DIR}/res/windows/brevanta.nsi
                   COMMENT "Making brevanta-setup.exe")
add_custom_target(installer ALL DEPENDS ${BREVANTA_SETUP})
set(BREVANTA_INSTALLER ${BREVANTA_SETUP})
