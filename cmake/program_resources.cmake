# vadel_program_resources(TARGET FILE NAME DESCRIPTION): the version
# resource and the manifest of one Windows program, made from the templates
# in resources/ with the project's version, compiled and linked into TARGET.
# windres is run directly, as for VadelWin.exe's own resources, so that it
# gets none of the C++ compile options.
set(VADEL_COPYRIGHT "Copyright (C) 2026 the VadelWin developers")
set(VADEL_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

function(vadel_program_resources target file name description)
  set(VADEL_PROGRAM_FILE ${file})
  set(VADEL_PROGRAM_NAME ${name})
  set(VADEL_PROGRAM_DESCRIPTION ${description})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_info)
  set(VADEL_MANIFEST_FILE ${dir}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/resources/program.manifest.in ${VADEL_MANIFEST_FILE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/program_info.rc.in ${dir}/program_info.rc @ONLY)
  add_custom_command(
    OUTPUT ${dir}/program_info.o
    COMMAND ${CMAKE_RC_COMPILER} --codepage=65001 -O coff -i ${dir}/program_info.rc
            -o ${dir}/program_info.o
    DEPENDS ${dir}/program_info.rc ${VADEL_MANIFEST_FILE}
    COMMENT "Compiling the version and manifest of ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/program_info.o)
endfunction()
