# Installing as a desktop program: `cmake --install BUILD --prefix P` puts the
# program in P/bin, its desktop entry in P/share/applications and its icon
# at every size of icon.ico in P/share/icons/hicolor, the entry and the icon
# named by the application identifier. The program sets its window class to
# the same identifier (main.cpp), which the entry's StartupWMClass names.

# The identifier becomes file names and the window class: the reverse-domain
# form of D-Bus names that desktop entry names follow.
if(NOT APP_IDENTIFIER MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "APP_IDENTIFIER must be a reverse-domain name such as app.dorvo.coldchain, not '${APP_IDENTIFIER}'")
endif()

install(TARGETS dorvo-cold-chain RUNTIME DESTINATION bin)

foreach(size IN LISTS DORVO_ICON_SIZES)
  install(FILES ${DORVO_ICON_PNG_DIR}/${size}x${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME ${APP_IDENTIFIER}.png)
endforeach()

# The entry names the program by its installed path, known only when it is
# installed: the prefix may be given to `cmake --install` itself.
install(CODE "
  set(APP_IDENTIFIER [[${APP_IDENTIFIER}]])
  set(DORVO_DESKTOP_TEMPLATE [[${CMAKE_CURRENT_SOURCE_DIR}/app.desktop.in]])
  set(DORVO_DESKTOP_STAGING [[${CMAKE_CURRENT_BINARY_DIR}/desktop-entry]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/install_desktop_entry.cmake]])
")
