# Run by `cmake --install` (install.cmake): writes the desktop entry for the
# prefix being installed to and installs it. Given: APP_IDENTIFIER,
# DORVO_DESKTOP_TEMPLATE, DORVO_DESKTOP_STAGING.
# A relative prefix is taken from the folder `cmake --install` runs in, as
# CMake does for the files it installs.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/dorvo-cold-chain")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "a desktop entry cannot name a program whose path holds a line break or a tab: '${program}'")
endif()

# The Exec key's rules: a literal % is written %%; an argument holding a
# reserved character is enclosed in double quotes, inside which ", `, $ and
# a backslash take a backslash. Then the value's own escaping doubles every
# backslash.
string(REPLACE "%" "%%" exec "${program}")
set(needs_quotes FALSE)
foreach(reserved " " "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
  string(FIND "${exec}" "${reserved}" at)
  if(at GREATER_EQUAL 0)
    set(needs_quotes TRUE)
  endif()
endforeach()
if(needs_quotes)
  string(REPLACE "\\" "\\\\" exec "${exec}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" DORVO_DESKTOP_EXEC "${exec}")

# Staged per prefix: installs of one build tree to several prefixes may run
# at once.
string(MD5 prefix_key "${prefix}")
set(staged "${DORVO_DESKTOP_STAGING}/${prefix_key}/${APP_IDENTIFIER}.desktop")
configure_file("${DORVO_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${staged}")
