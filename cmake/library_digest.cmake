# Writes the SHA-256 digest of the library LIBRARY beside it, as sha256sum writes it
# ("<digest>  <file name>", mode 0644): the tool refuses a library whose bytes no longer match it. Run as a
# script after the library is built or copied (cmake -DLIBRARY=... -P), and included by the
# install step once the library is installed (and stripped), with LIBRARY set.
if(NOT LIBRARY)
  message(FATAL_ERROR "library_digest.cmake: LIBRARY names no file")
endif()
file(SHA256 "${LIBRARY}" library_digest)
get_filename_component(library_name "${LIBRARY}" NAME)
file(WRITE "${LIBRARY}.sha256" "${library_digest}  ${library_name}\n")
# Readable by every user who may load the library, whatever the umask it was written under.
file(CHMOD "${LIBRARY}.sha256" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
