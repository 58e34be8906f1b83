# Third-party libraries, found once for every layer.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gobject-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(CURL REQUIRED)

# asio is header-only; coroutines need C++20 or later, which we have.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(dorvo_asio INTERFACE)
target_include_directories(dorvo_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(dorvo_asio INTERFACE ASIO_NO_DEPRECATED ASIO_STANDALONE)
target_link_libraries(dorvo_asio INTERFACE Threads::Threads)
# asio 1.22 detects C++20 coroutines for g++ only; clang has them as well.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(dorvo_asio INTERFACE ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
endif()
