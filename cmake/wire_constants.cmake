# The constants the page and the agent share live in web/wire.js; the agent reads them
# from a header made from that file.
#
# As a script (cmake -DINPUT=web/wire.js -DOUTPUT=.../wire_constants.hpp -P this file): writes
# the header, namespace lirvano::wire, one `inline constexpr int NAME` per line
# `export const NAME = <integer>;` and KEY_NAMES as a std::array of std::string_view.
# Any other `export` line fails the build, so that a constant written in another form
# is not silently missing here.
#
# Included: generate_wire_constants(<target>) makes the header for <target>'s sources,
# again whenever web/wire.js changes.

if(CMAKE_SCRIPT_MODE_FILE)
  # A line as the file has it, for error messages.
  function(as_written out line)
    string(REPLACE "__SC__" ";" line "${line}")
    string(REPLACE "__LB__" "[" line "${line}")
    string(REPLACE "__RB__" "]" line "${line}")
    set(${out} "${line}" PARENT_SCOPE)
  endfunction()

  # One list entry per line; the characters CMake's lists treat specially are stood in for.
  file(READ ${INPUT} text)
  string(REPLACE ";" "__SC__" text "${text}")
  string(REPLACE "[" "__LB__" text "${text}")
  string(REPLACE "]" "__RB__" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(constants "")
  set(key_names "")
  set(key_count 0)
  set(in_names FALSE)
  set(saw_names FALSE)
  foreach(line IN LISTS lines)
    if(in_names)
      if(line MATCHES "^__RB____SC__$")
        set(in_names FALSE)
        continue()
      endif()
      string(REGEX REPLACE "//.*$" "" line "${line}")
      string(REGEX MATCHALL "'[^']*'" quoted "${line}")
      string(REGEX REPLACE "'[^']*'|[ ,]" "" rest "${line}")
      if(NOT rest STREQUAL "")
        as_written(line "${line}")
        message(FATAL_ERROR "${INPUT}: KEY_NAMES holds something other than single-quoted names: ${line}")
      endif()
      foreach(name IN LISTS quoted)
        string(REGEX REPLACE "^'(.*)'$" "\\1" name "${name}")
        if(NOT name MATCHES "^[A-Za-z0-9]+$")
          message(FATAL_ERROR "${INPUT}: key name '${name}' is not a plain name")
        endif()
        string(APPEND key_names "    \"${name}\",\n")
        math(EXPR key_count "${key_count} + 1")
      endforeach()
    elseif(line MATCHES "^export const ([A-Z][A-Z0-9_]*) = (-?[0-9]+)__SC__$")
      set(name ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      if(value GREATER 2147483647 OR value LESS -2147483648)
        message(FATAL_ERROR "${INPUT}: ${name} = ${value} does not fit an int")
      endif()
      string(APPEND constants "inline constexpr int ${name} = ${value};\n")
    elseif(line MATCHES "^export const KEY_NAMES = __LB__$")
      set(in_names TRUE)
      set(saw_names TRUE)
    elseif(line MATCHES "^export")
      as_written(line "${line}")
      message(FATAL_ERROR "${INPUT}: the agent's build cannot read this line: ${line}")
    endif()
  endforeach()
  if(in_names OR NOT saw_names)
    message(FATAL_ERROR "${INPUT}: no complete KEY_NAMES array")
  endif()
  set(header "// Made by cmake/wire_constants.cmake from web/wire.js: change that file, not this one.
#pragma once

#include <array>
#include <string_view>

namespace lirvano::wire {

${constants}
inline constexpr std::array<std::string_view, ${key_count}> KEY_NAMES{
${key_names}};

}  // namespace lirvano::wire
")
  # Written only when it changes, so that touching web/wire.js rebuilds only what it must.
  file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${header}" @ONLY)
  return()
endif()

function(generate_wire_constants target)
  set(input ${PROJECT_SOURCE_DIR}/web/wire.js)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wire_generated)
  set(header ${dir}/wire_constants.hpp)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${header} -P ${PROJECT_SOURCE_DIR}/cmake/wire_constants.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/wire_constants.cmake
    COMMENT "Reading the wire constants from web/wire.js"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
