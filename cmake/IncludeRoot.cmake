# A library whose users may include its headers by their path from the
# project root ("scanhost/scan_run.h") and reach no other folder through it:
# its include folder holds one link, named as the folder, to the folder.
function(velmor_include_root target folder scope)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
