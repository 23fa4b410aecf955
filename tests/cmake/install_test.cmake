# What `cmake --install` puts where, into a prefix with a blank, a quote and a dollar sign in its path
# (not a percent sign: the entry doubles it as the Desktop Entry standard says, but GIO looks for the
# program before it undoes that, and would refuse the entry): the program, the hicolor icons and a desktop entry that a launcher (GIO's `gio launch`) reads
# back as that very program. Run as:
#   cmake -DBUILD_DIR=<build> -DSCRATCH=<empty folder to use> -P install_test.cmake
# The install names the component, so the build's install_manifest.txt (a user's own install) stays.

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/one user's $HOME/.local")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component meterbloom --prefix "${prefix}"
  RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

# The entry's file name and the icon's name are the application's id.
set(expected
  "bin/meterbloom"
  "share/applications/com.meterbloom.app.desktop"
  "share/icons/hicolor/128x128/apps/com.meterbloom.app.png"
  "share/icons/hicolor/16x16/apps/com.meterbloom.app.png"
  "share/icons/hicolor/256x256/apps/com.meterbloom.app.png"
  "share/icons/hicolor/32x32/apps/com.meterbloom.app.png"
  "share/icons/hicolor/48x48/apps/com.meterbloom.app.png"
  "share/icons/hicolor/64x64/apps/com.meterbloom.app.png")
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  fail("installed: ${installed}; expected: ${expected}")
endif()

# Each icon has the size of its folder.
foreach(size 16 32 48 64 128 256)
  file(READ "${prefix}/share/icons/hicolor/${size}x${size}/apps/com.meterbloom.app.png" header LIMIT 24 HEX)
  # Bytes 16 to 23: the IHDR chunk's width and height, big-endian.
  string(SUBSTRING "${header}" 32 8 w)
  string(SUBSTRING "${header}" 40 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  if(NOT w EQUAL size OR NOT h EQUAL size)
    fail("the ${size}x${size} icon is ${w}x${h}")
  endif()
endforeach()

set(entry "${prefix}/share/applications/com.meterbloom.app.desktop")
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  fail("desktop-file-validate: ${out}${err}")
endif()
file(STRINGS "${entry}" icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=com.meterbloom.app")
  fail("the entry's icon: ${icon}")
endif()

# A launcher starts the installed file: a stand-in there writes down the path it was started as.
set(record "${SCRATCH}/started-as")
file(WRITE "${prefix}/bin/meterbloom" "#!/bin/sh\nprintf '%s' \"$0\" > '${record}'\n")
file(CHMOD "${prefix}/bin/meterbloom" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
find_program(GIO gio REQUIRED)
execute_process(COMMAND "${GIO}" launch "${entry}" RESULT_VARIABLE code ERROR_VARIABLE err)
foreach(attempt RANGE 100)
  if(EXISTS "${record}")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.05)
endforeach()
if(NOT EXISTS "${record}")
  fail("gio launch started nothing (exit ${code}): ${err}")
else()
  file(READ "${record}" started)
  if(NOT started STREQUAL "${prefix}/bin/meterbloom")
    fail("the entry started '${started}', not '${prefix}/bin/meterbloom'")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} install check(s) failed")
endif()
