# Links every entry of SOURCE into the folder TARGET (the program's folder,
# where the engine looks for its resources), replacing stale links.
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/*)
# "source" holds the generators and readable sources of generated files.
list(REMOVE_ITEM entries source)
foreach(entry IN LISTS entries)
  set(link ${TARGET}/${entry})
  if(IS_SYMLINK ${link} OR NOT EXISTS ${link})
    file(REMOVE ${link})
    file(CREATE_LINK ${SOURCE}/${entry} ${link} SYMBOLIC)
  endif()
endforeach()
