# Storage side of the shared sign-in: the shared record in the credential
# store, the sign-in folder with its lock and stamp, sign-out everywhere,
# the start-up hand-off and the log lines.
list(APPEND SIGNIN_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/record.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/signin_folder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/sign_out.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/startup_handoff.cpp)
list(APPEND SIGNIN_LIBS dorvo_vault dorvo_os dorvo_text nlohmann_json::nlohmann_json)
