# The Windows build of mirevo.exe: included by the top-level CMakeLists.txt
# when the target is Windows (cross-built with MinGW-w64 through
# cmake/mingw-w64-x86_64.cmake, or natively with MSYS2's MinGW-w64).
#
# Where a Linux library has no Windows build to stand on, Windows' own
# facilities or the project's portable code take its place:
#   libyuv        -> the portable box scaler (src/image/pixels_portable.cpp)
#   ISA-L         -> zlib, behind ISA-L's calls (src/image/windows/isa-l/)
#   libjpeg-turbo -> Windows Imaging Component, behind TurboJPEG's calls
#                    (src/image/windows/turbojpeg.h); the JPEG writer of the
#                    other systems (src/image/jpeg.cpp, libjpeg with restart
#                    markers) gives way to src/image/windows/jpeg_whole.cpp
#   POSIX         -> src/sys/windows/ (processes, console, sockets' owners)

# Header-only libraries: nlohmann-json and Boost (Asio, Beast). Cross-built
# from Debian, the host's copies serve, let in one directory each (never the
# host's whole /usr/include, whose C library headers are not Windows').
if(CMAKE_CROSSCOMPILING)
  set(HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${HOST_HEADERS})
  foreach(dir boost nlohmann)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} not found (Debian: libboost-dev, nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${HOST_HEADERS}/${dir} SYMBOLIC)
  endforeach()
  add_library(mirevo_header_libs INTERFACE)
  target_include_directories(mirevo_header_libs SYSTEM INTERFACE ${HOST_HEADERS})
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  add_library(mirevo_header_libs INTERFACE)
  target_link_libraries(mirevo_header_libs INTERFACE nlohmann_json::nlohmann_json Boost::boost)
endif()
# zlib linked in, like the C and C++ runtimes: one file to copy.
find_library(ZLIB_LIBRARY NAMES libz.a z)
find_package(ZLIB REQUIRED)

file(GLOB CORE_SOURCES CONFIGURE_DEPENDS
  src/bus/*.cpp src/platform/*.cpp src/image/*.cpp src/image/windows/*.cpp src/control/*.cpp src/server/*.cpp
  src/dashboard/*.cpp src/sys/windows/*.cpp)
# The POSIX halves (command runner, guardian over a socket pair) have
# Windows counterparts in src/sys/windows and src/platform/windows.
list(FILTER CORE_SOURCES EXCLUDE REGEX
  "/src/platform/make_backend_[a-z]+\\.cpp$|/src/image/pixels_[a-z]+\\.cpp$|/src/server/main\\.cpp$|/src/platform/guardian_posix\\.cpp$|/src/image/jpeg\\.cpp$")
add_library(mirevo_core STATIC ${CORE_SOURCES} src/image/pixels_portable.cpp)
target_include_directories(mirevo_core PUBLIC src)
target_include_directories(mirevo_core PRIVATE src/image/windows)
# Windows 10 1903 is the oldest with everything used (per-monitor DPI v2).
target_compile_definitions(mirevo_core PUBLIC BOOST_ASIO_NO_DEPRECATED MIREVO_VERSION="${PROJECT_VERSION}"
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000007 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
target_link_libraries(mirevo_core PUBLIC mirevo_header_libs ZLIB::ZLIB ws2_32 mswsock iphlpapi advapi32 user32
  gdi32 shcore windowscodecs ole32 uuid)

file(GLOB BACKEND_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp src/platform/make_backend_windows.cpp)
add_library(mirevo_backend STATIC ${BACKEND_SOURCES})
# Any warning in the backend's own code against the real Windows headers is
# an error, as on the Mac.
target_compile_options(mirevo_backend PRIVATE -Werror)
target_link_libraries(mirevo_backend PUBLIC mirevo_core d3d11 dxgi)

add_executable(mirevo src/server/main.cpp src/platform/windows/mirevo.rc)
target_link_libraries(mirevo PRIVATE mirevo_backend mirevo_core)
# One file to copy: the C and C++ runtimes and winpthreads linked in.
target_link_options(mirevo PRIVATE -static -static-libgcc -static-libstdc++)
add_custom_command(TARGET mirevo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/static $<TARGET_FILE_DIR:mirevo>/static)
install(TARGETS mirevo RUNTIME DESTINATION mirevo)
install(DIRECTORY static DESTINATION mirevo)

# The probe window of the end-to-end tests: paints known colours, records
# the input it gets and reports its text so far.
if(MIREVO_TESTS)
  # Unit tests of what Windows builds differently or alone: the backend's
  # plain decisions, the image pipeline on Windows' own parts (zlib behind
  # ISA-L's calls, WIC's JPEG, the portable scaler) checked by WIC's
  # decoders, and the control layer and protocol as MinGW compiles them (run
  # under Wine by scripts/test.sh, natively by the hosted workflow). GoogleTest from Debian's sources (package googletest) when
  # cross-building, MSYS2's package natively.
  set(MIREVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
  if(CMAKE_CROSSCOMPILING AND EXISTS ${MIREVO_GTEST_SOURCE}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${MIREVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
  file(GLOB FAKE_SOURCES CONFIGURE_DEPENDS src/platform/fake/*.cpp)
  add_library(mirevo_fake STATIC ${FAKE_SOURCES})
  target_link_libraries(mirevo_fake PUBLIC mirevo_core)
  add_executable(unit_tests
    tests/unit/windows_hands_test.cpp
    tests/unit/bus_test.cpp tests/unit/text_test.cpp tests/unit/pointer_test.cpp tests/unit/jsonrpc_test.cpp
    tests/unit/image_test.cpp tests/windows/decoders_wic.cpp tests/windows/duplication_test.cpp)
  target_link_libraries(unit_tests PRIVATE mirevo_fake mirevo_backend mirevo_core GTest::gtest GTest::gtest_main)
  target_link_options(unit_tests PRIVATE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(unit_tests PRIVATE MIREVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  enable_testing()
  add_test(NAME unit_tests COMMAND unit_tests)

  add_executable(winprobe WIN32 tests/windows/winprobe.cpp)
  target_compile_definitions(winprobe PRIVATE UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_libraries(winprobe PRIVATE user32 gdi32)
  target_link_options(winprobe PRIVATE -static -static-libgcc -static-libstdc++ -municode)
  # A Windows client of the dashboard (Wine vouches only for Windows peers).
  add_executable(winhttp tests/windows/winhttp.cpp)
  target_link_libraries(winhttp PRIVATE ws2_32)
  target_link_options(winhttp PRIVATE -static -static-libgcc -static-libstdc++)
endif()
