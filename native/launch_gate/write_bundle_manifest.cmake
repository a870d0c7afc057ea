# Run at the end of `cmake --install`: makes Corvane's folder under the
# prefix an application bundle. corvane-bundle.json names the application and
# its version; corvane-files.sha256 (sha256sum's format) lists every other
# file's SHA-256, so that a copy of the folder can be verified before it is
# used. Nothing outside that folder is listed or copied with it. Then
# <prefix>/bin/corvane is made a link to the bundle's executable.
# Expects CORVANE_BUNDLE_FOLDER (relative to the prefix),
# CORVANE_BUNDLE_IDENTIFIER and CORVANE_BUNDLE_VERSION.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(bundle "${prefix}/${CORVANE_BUNDLE_FOLDER}")
file(WRITE "${bundle}/corvane-bundle.json"
  "{\"identifier\":\"${CORVANE_BUNDLE_IDENTIFIER}\",\"version\":\"${CORVANE_BUNDLE_VERSION}\"}\n")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${bundle}" "${bundle}/*")
list(REMOVE_ITEM files "corvane-files.sha256")
list(SORT files)
set(manifest "")
foreach(file ${files})
  if(IS_SYMLINK "${bundle}/${file}")
    continue()
  endif()
  file(SHA256 "${bundle}/${file}" digest)
  string(APPEND manifest "${digest}  ${file}\n")
endforeach()
file(WRITE "${bundle}/corvane-files.sha256" "${manifest}")
message(STATUS "Bundle manifest: ${bundle}/corvane-bundle.json and corvane-files.sha256")

file(MAKE_DIRECTORY "${prefix}/bin")
file(RELATIVE_PATH target "${prefix}/bin" "${bundle}/bin/corvane")
file(CREATE_LINK "${target}" "${prefix}/bin/corvane" SYMBOLIC)
message(STATUS "Link: ${prefix}/bin/corvane -> ${target}")
