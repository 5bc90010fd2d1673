# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): puts
# the debug package in the shape Debian's own have. CPack 3.25 writes it with
# md5sums naming the .debug file by its absolute path in CPack's staging
# folder (so dpkg --verify and debsums report it missing), the .debug file
# executable, and no copyright or changelog. Rebuilt here from its own
# contents: md5sums by installed path, the file 0644, and its documentation
# folder a link to the service package's, which it depends on at the exact
# version (as debhelper links a -dbgsym package's).
list(GET CPACK_PACKAGE_FILES 0 first_package)
get_filename_component(package_dir "${first_package}" DIRECTORY)
file(GLOB ddebs "${package_dir}/*-dbgsym_*.ddeb")
foreach(ddeb IN LISTS ddebs)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/debug-package")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${ddeb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${tree}"
       "${tree}/usr/lib/debug/*")
  if(NOT debug_files)
    message(FATAL_ERROR "${ddeb} holds no debug file")
  endif()
  foreach(f IN LISTS debug_files)
    file(CHMOD "${tree}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  execute_process(COMMAND md5sum ${debug_files} WORKING_DIRECTORY "${tree}"
                  OUTPUT_FILE "${tree}/DEBIAN/md5sums" COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${CPACK_PACKAGE_NAME}"
       "${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
  file(REMOVE "${ddeb}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${ddeb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
