# The HTTPS exchanges with the platform's sign-in API, the sign-in context
# and the hand-off address. Included by CMakeLists.txt beside this file.
list(APPEND SIGNIN_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/net/api.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/handoff.cpp)
list(APPEND SIGNIN_LIBS dorvo_http dorvo_text dorvo_url nlohmann_json::nlohmann_json)
# The context opens the system credential store; built once the vault is.
if(TARGET dorvo_vault)
  list(APPEND SIGNIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/net/context.cpp)
  list(APPEND SIGNIN_LIBS dorvo_vault)
endif()
