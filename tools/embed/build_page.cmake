# Builds the popup page into OUT_DIR (cmake -DNPM=… -DUI_DIR=… -DOUT_DIR=… -P build_page.cmake).
# The npm packages are installed first when they are missing or older than package-lock.json, the same
# rule scripts/test-ui and scripts/install-deps follow, so a changed lock file needs no extra step.
foreach(var NPM UI_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=…")
  endif()
endforeach()

set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the popup page's npm packages (npm ci in ${UI_DIR})")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
endif()

# The script "build" ends with "vite build", so the appended --outDir goes to Vite: the built files land in
# this build tree, not in ui/dist, and build trees never share or race over one output folder.
execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}"
  WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
