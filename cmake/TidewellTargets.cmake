# The libraries of the system's code, defined once for every build that
# compiles them: the main build (the program, its tools, tests and
# benchmarks) and the fuzz build. Include after Dependencies.cmake.
#
#   tidewell_add_libraries(<prefix>
#       [DATA_SERVER host]          the built-in data server
#       [INET_MODULE name]          the Internet library module's file name
#       [WARNINGS option...]        for the libraries' own sources
#       [COMPILE_OPTIONS option...] for the libraries and everything linking them
#       [LINK_OPTIONS option...])   for everything linking them
#
# defines
#   <prefix>_platform     STATIC  src/platform: the stand-ins over Qt, libcurl,
#                                 SQLite, libzip and the POSIX calls
#   <prefix>_core         STATIC  src/shell, src/database, src/commands,
#                                 src/collection and the layouts of src/forms,
#                                 over <prefix>_platform
#   <prefix>_resources    OBJECT  the compiled-in resources (the icon), linked
#                                 into every executable of the core
#   <prefix>_layer_check          scripts/check-layers; neither library is
#                                 compiled while the check fails

get_filename_component(TIDEWELL_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The folders of the system's code; each is globbed on its own.
set(TIDEWELL_CORE_DIRS shell database commands collection)

function(tidewell_add_libraries prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DATA_SERVER;INET_MODULE" "WARNINGS;COMPILE_OPTIONS;LINK_OPTIONS")
  set(src ${TIDEWELL_ROOT}/src)

  file(GLOB_RECURSE platform_sources CONFIGURE_DEPENDS ${src}/platform/*.cpp ${src}/platform/*.h)
  set(core_sources)
  foreach(dir ${TIDEWELL_CORE_DIRS})
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${src}/${dir}/*.cpp ${src}/${dir}/*.h)
    list(APPEND core_sources ${dir_sources})
  endforeach()
  set(check_inputs ${core_sources} ${platform_sources})
  file(GLOB forms CONFIGURE_DEPENDS ${src}/forms/*.ui)
  list(APPEND core_sources ${forms})

  # A source beside the layers would be built into none of them.
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${src}/*.cpp ${src}/*.h)
  list(REMOVE_ITEM all_sources ${src}/main.cpp ${platform_sources} ${core_sources})
  if(all_sources)
    string(REPLACE ";" ", src/" system_dirs "${TIDEWELL_CORE_DIRS}")
    message(FATAL_ERROR "Sources outside src/platform and src/${system_dirs}: ${all_sources}")
  endif()

  add_library(${prefix}_platform STATIC ${platform_sources})
  add_library(${prefix}_core STATIC ${core_sources})
  # rcc run by its own rule, not by AUTORCC: $<TARGET_OBJECTS> below does not
  # see the objects of generated autogen sources.
  qt6_add_resources(resource_sources ${src}/forms/tidewell.qrc)
  add_library(${prefix}_resources OBJECT ${resource_sources})
  set_target_properties(${prefix}_platform ${prefix}_core PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC OFF)
  set_target_properties(${prefix}_resources PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  foreach(lib ${prefix}_platform ${prefix}_core ${prefix}_resources)
    target_compile_options(${lib} PUBLIC ${arg_COMPILE_OPTIONS} PRIVATE ${arg_WARNINGS})
    target_link_options(${lib} INTERFACE ${arg_LINK_OPTIONS})
  endforeach()

  # Headers are included as "platform/...", "shell/..." and so on.
  target_include_directories(${prefix}_platform PUBLIC ${src})
  target_compile_definitions(${prefix}_platform PRIVATE TIDEWELL_INET_MODULE="${arg_INET_MODULE}")
  target_link_libraries(${prefix}_platform
      # ui/StatusLight.h (QWidget) and ui/QtText.h (QString) show Qt types.
      PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets
      # app/Thread.h and kernel/NamedObjects.h use the standard threads.
      PUBLIC Threads::Threads
      # Behind the headers: db/ holds its sqlite3 handles and zip/ its archive
      # as pointers to declared structs only, ftp/ its curl handles behind a
      # private implementation; ui/SystemTray asks the session bus; inet/
      # loads its module; kernel/ maps shared memory.
      PRIVATE Qt6::DBus CURL::libcurl SQLite::SQLite3 PkgConfig::LIBZIP ${CMAKE_DL_LIBS} rt)
  # The resources register themselves from a static initializer that nothing
  # references, so their object goes on each executable's link line (out of
  # an archive the linker would drop it).
  target_link_libraries(${prefix}_resources PRIVATE Qt6::Core)
  target_link_libraries(${prefix}_platform INTERFACE $<TARGET_OBJECTS:${prefix}_resources>)

  set_target_properties(${prefix}_core PROPERTIES AUTOUIC_SEARCH_PATHS ${src}/forms)
  target_compile_definitions(${prefix}_core PRIVATE TIDEWELL_DATA_SERVER="${arg_DATA_SERVER}")
  target_link_libraries(${prefix}_core
      PUBLIC ${prefix}_platform
      # shell/frmCommBBS.h, shell/TTrayIcon.h and collection/TfrmNetConnection.h
      # show Qt widgets.
      PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets)

  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_layer_check.stamp
      COMMAND ${TIDEWELL_ROOT}/scripts/check-layers ${TIDEWELL_ROOT}
      COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_layer_check.stamp
      DEPENDS ${TIDEWELL_ROOT}/scripts/check-layers ${check_inputs}
      COMMENT "Checking the includes of the layers" VERBATIM)
  add_custom_target(${prefix}_layer_check DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_layer_check.stamp)
  add_dependencies(${prefix}_core ${prefix}_layer_check)
  add_dependencies(${prefix}_platform ${prefix}_layer_check)
endfunction()
