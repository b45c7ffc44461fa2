# cmake -DQMX_SOURCE_DIR=<top> -P cmake/check_includes.cmake
# Fails when a file in src/<folder>/ includes a header of a folder that
# src/layers.txt does not let that folder use, or when src/ holds a folder
# the table does not place. The build's include paths already refuse an
# include of a higher folder; this also catches one that compiles only
# because a lower folder happens to pull the other one in.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
qmx_read_layers(${QMX_SOURCE_DIR}/src/layers.txt)

set(faults 0)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${QMX_SOURCE_DIR}/src ${QMX_SOURCE_DIR}/src/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${QMX_SOURCE_DIR}/src/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST QMX_LAYERS)
    message(SEND_ERROR "src/${folder}/ is not in src/layers.txt")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${QMX_SOURCE_DIR}
       ${QMX_SOURCE_DIR}/src/${folder}/*.h ${QMX_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${QMX_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" used "${include}")
      if(NOT used STREQUAL folder AND NOT used IN_LIST QMX_LAYER_DEPS_${folder})
        message(SEND_ERROR "${file}: ${folder} may not use ${used}: ${include}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against src/layers.txt")
endif()
