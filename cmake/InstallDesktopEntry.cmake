# Run by cmake --install: writes the desktop entry with its Exec line naming
# the program by its full path under the prefix of this installation (which
# --prefix may change), so that it starts from any prefix, on PATH or not.
#
# Set before: TIDEWELL_DESKTOP_TEMPLATE (the entry with @TIDEWELL_PROGRAM@),
# TIDEWELL_BINDIR and TIDEWELL_DATADIR (relative to the prefix).

set(program "${CMAKE_INSTALL_PREFIX}/${TIDEWELL_BINDIR}/tidewell")
# Inside a quoted Exec argument these would need escapes of their own.
if(program MATCHES "[\"`$\\]")
  message(FATAL_ERROR "The desktop entry cannot name ${program}")
elseif(program MATCHES "[ \t]")
  set(program "\"${program}\"")
endif()
file(READ "${TIDEWELL_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@TIDEWELL_PROGRAM@" "${program}" entry "${entry}")
set(entry_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TIDEWELL_DATADIR}/applications/tidewell.desktop")
message(STATUS "Installing: ${entry_file}")
file(WRITE "${entry_file}" "${entry}")
