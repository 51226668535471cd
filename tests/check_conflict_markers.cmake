# Fails on a merge left unfinished: a conflict marker at the start of a line of any tracked text
# file (the files git tracks; without git, every file of the tree but the build folders).
# Run as: cmake -DROOT=<source folder> -P check_conflict_markers.cmake
set(pattern "^(<<<<<<< |>>>>>>> |=======$)")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${ROOT}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${ROOT} grep -I -n -E "${pattern}" -- .
                  OUTPUT_VARIABLE hits RESULT_VARIABLE status)
  # git grep answers 1 when nothing matches, above 1 on an error of its own.
  if(status GREATER 1)
    message(FATAL_ERROR "git grep failed in ${ROOT}")
  endif()
else()
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${ROOT}/*)
  list(FILTER files EXCLUDE REGEX "^${ROOT}/(build|\\.git)/")
  set(hits "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "${pattern}")
    if(lines)
      string(APPEND hits "${file}: ${lines}\n")
    endif()
  endforeach()
endif()
if(hits)
  message(FATAL_ERROR "conflict markers left in tracked files:\n${hits}")
endif()
