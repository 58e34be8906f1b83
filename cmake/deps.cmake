# Third-party libraries and programs, found once for every layer. Whatever
# is missing stops the configure step with the Debian package that brings
# it (tools/install-deps.sh installs them all).
function(dorvo_missing what package)
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} (bash tools/install-deps.sh)")
endfunction()

# dorvo_require_modules(PREFIX PACKAGE MODULES...): pkg-config modules as
# the imported target PkgConfig::PREFIX.
function(dorvo_require_modules prefix package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  if(NOT ${prefix}_FOUND)
    string(JOIN " " modules ${ARGN})
    dorvo_missing("pkg-config module(s) ${modules}" ${package})
  endif()
endfunction()

# dorvo_require_program(VAR NAME PACKAGE): VAR is the program's path.
function(dorvo_require_program var name package)
  find_program(${var} ${name})
  if(NOT ${var})
    dorvo_missing("the program ${name}" ${package})
  endif()
endfunction()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  dorvo_missing(pkg-config pkg-config)
endif()
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
  dorvo_missing("nlohmann_json 3.11" nlohmann-json3-dev)
endif()
find_package(ICU 72 QUIET COMPONENTS uc i18n data)
if(NOT ICU_FOUND)
  dorvo_missing("ICU 72" libicu-dev)
endif()
dorvo_require_modules(BROTLI libbrotli-dev libbrotlidec libbrotlienc)
dorvo_require_modules(WEBKIT libwebkit2gtk-4.1-dev webkit2gtk-4.1)
dorvo_require_modules(GTK3 libgtk-3-dev gtk+-3.0)
dorvo_require_modules(GLIB libglib2.0-dev glib-2.0 gio-2.0 gobject-2.0)
dorvo_require_modules(LIBSECRET libsecret-1-dev libsecret-1)
find_package(CURL QUIET)
if(NOT CURL_FOUND)
  dorvo_missing(libcurl libcurl4-openssl-dev)
endif()
dorvo_require_program(BROTLI_EXECUTABLE brotli brotli)
dorvo_require_program(DORVO_OPENSSL_EXECUTABLE openssl openssl)

# asio is header-only; coroutines need C++20 or later, which we have.
find_path(ASIO_INCLUDE_DIR asio.hpp)
if(NOT ASIO_INCLUDE_DIR)
  dorvo_missing(asio.hpp libasio-dev)
endif()
add_library(dorvo_asio INTERFACE)
add_library(dorvo::asio ALIAS dorvo_asio)
target_include_directories(dorvo_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(dorvo_asio INTERFACE ASIO_NO_DEPRECATED ASIO_STANDALONE)
target_link_libraries(dorvo_asio INTERFACE Threads::Threads)
# asio 1.22 detects C++20 coroutines for g++ only; clang has them as well.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(dorvo_asio INTERFACE ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
endif()

# What the tests need besides: GoogleTest, xcb for reading the test
# displays, Node.js for the loopback servers and the script suites, and the
# programs of tools/session.sh and of the end-to-end harness.
if(DORVO_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND OR NOT TARGET GTest::gmock)
    dorvo_missing("GoogleTest and GoogleMock" "libgtest-dev libgmock-dev")
  endif()
  dorvo_require_modules(XCB libxcb1-dev xcb)
  dorvo_require_program(DORVO_NODE_EXECUTABLE node nodejs)
  dorvo_require_program(DORVO_XVFB_EXECUTABLE Xvfb xvfb)
  dorvo_require_program(DORVO_OPENBOX_EXECUTABLE openbox openbox)
  dorvo_require_program(DORVO_DBUS_RUN_SESSION_EXECUTABLE dbus-run-session dbus-daemon)
  dorvo_require_program(DORVO_KEYRING_EXECUTABLE gnome-keyring-daemon gnome-keyring)
  dorvo_require_program(DORVO_SECRET_TOOL_EXECUTABLE secret-tool libsecret-tools)
  dorvo_require_program(DORVO_SPD_SAY_EXECUTABLE spd-say speech-dispatcher)
  dorvo_require_program(DORVO_IMPORT_EXECUTABLE import imagemagick)
endif()
