# Gives the folders an install makes the mode 0755, whatever the umask: CMake makes them with
# mkdir, whose mode the umask narrows (to 0700 under umask 077), and the installed program would
# then be its installer's alone. Included by the install script twice: before its first rule,
# with INSTALL_FOLDERS naming the rules' destinations below the prefix, it notes the folders on
# their paths that are not there yet; after its last rule it gives those 0755. Folders that were
# there (/usr/local/share, say) are left as they are.
# The install script sets no policies; these hold for this file alone (include scopes them).
cmake_policy(VERSION 3.25)
if(DEFINED INSTALL_FOLDERS)
  set(install_folders_made)
  foreach(folder IN LISTS INSTALL_FOLDERS)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
    while(NOT EXISTS "${path}" AND NOT path IN_LIST install_folders_made)
      list(APPEND install_folders_made "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  unset(INSTALL_FOLDERS)
elseif(install_folders_made)
  file(CHMOD ${install_folders_made} DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  unset(install_folders_made)
endif()
