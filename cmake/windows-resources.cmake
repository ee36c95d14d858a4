# The Windows executable's version resource and manifest (dist/windows),
# compiled by windres into an object the executable links. A custom command
# rather than CMake's RC language: the project's compile options are GCC's and
# windres takes none of them.
if(NOT TOVARIX_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "the Windows version resource needs a version x.y.z, not ${TOVARIX_VERSION}")
endif()
set(TOVARIX_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(TOVARIX_VERSION_QUAD "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(TOVARIX_MANIFEST "${TOVARIX_GENERATED_DIR}/windows/tovarix.exe.manifest")
configure_file("${PROJECT_SOURCE_DIR}/dist/windows/tovarix.exe.manifest" "${TOVARIX_MANIFEST}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/dist/windows/tovarix.rc.in" "${TOVARIX_GENERATED_DIR}/windows/tovarix.rc" @ONLY)

set(TOVARIX_RESOURCE_OBJECT "${TOVARIX_GENERATED_DIR}/windows/tovarix_rc.o")
# The preprocessor is the cross compiler's own, as the plain name windres
# would look for need not exist.
add_custom_command(OUTPUT "${TOVARIX_RESOURCE_OBJECT}"
  COMMAND "${CMAKE_RC_COMPILER}" "--preprocessor=${CMAKE_C_COMPILER}" --preprocessor-arg=-E
    --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
    -O coff -i tovarix.rc -o "${TOVARIX_RESOURCE_OBJECT}"
  WORKING_DIRECTORY "${TOVARIX_GENERATED_DIR}/windows"
  DEPENDS "${TOVARIX_GENERATED_DIR}/windows/tovarix.rc" "${TOVARIX_MANIFEST}"
  COMMENT "Compiling the Windows version resource and manifest"
  VERBATIM)
