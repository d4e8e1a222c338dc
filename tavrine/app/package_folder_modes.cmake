# Run by cpack once it has installed the program into its staging tree, before it packs it. The
# tree's folders become the package's, and dpkg makes those the system lacks with their modes:
# each gets 0755, whatever the umask cpack ran under. The install gives the folders it makes
# that mode (cmake/install_folder_modes.cmake), but the prefix folder (usr) cpack makes itself.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "package_folder_modes.cmake: no staging tree at \"${CPACK_TEMPORARY_DIRECTORY}\"")
endif()
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(staged_folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(path IN LISTS folders)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND staged_folders "${path}")
  endif()
endforeach()
file(CHMOD ${staged_folders} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
