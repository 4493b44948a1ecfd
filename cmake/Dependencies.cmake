# The libraries that the system's code is built on; included by the main
# project and by the fuzz project.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(Threads REQUIRED)
