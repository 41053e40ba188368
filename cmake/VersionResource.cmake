# Version resources of the deliverables: a build-time tool turns a row of VersionResources.txt into
# the Windows VS_VERSIONINFO tree and places it in the module's ELF section ".version_resource",
# where the platform's GetFileVersionInfoW finds it.
set(SUITE_VERSION_TABLE ${CMAKE_CURRENT_LIST_DIR}/VersionResources.txt)

add_executable(suite_make_version_resource ${CMAKE_CURRENT_LIST_DIR}/version_resource/MakeVersionResource.cpp)

# Gives target the version resource of its row in the table.
function(suite_version_resource target)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      $<TARGET_FILE:suite_make_version_resource> ${SUITE_VERSION_TABLE} ${target} ${source}
    DEPENDS suite_make_version_resource ${SUITE_VERSION_TABLE}
    COMMENT "Version resource of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
