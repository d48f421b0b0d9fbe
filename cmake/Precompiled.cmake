# Precompiled headers. The standard library, the core's widest headers, GoogleTest and Qt take
# about half of a source file's compile time when each file parses them anew.
# gcc and clang take a precompiled header only when it was built with the same options (clang
# refuses it otherwise), so each set of options has one header and one target that builds it:
#   core      the core's libraries, tools, benches and fuzz targets (cmake/pch/core.h)
#   tests     the test programs without windows (cmake/pch/tests.h)
#   qt        the libraries and programs of the windows (cmake/pch/qt.h)
#   qt_tests  the test programs of the windows (cmake/pch/qt_tests.h)
# The first target of a kind builds its header; every later one reuses it.
option(TALVANE_PCH "Precompile the widest headers" ON)

function(talvane_pch target kind)
  if(NOT TALVANE_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY TALVANE_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${kind}.h)
    set_property(GLOBAL PROPERTY TALVANE_PCH_OWNER_${kind} ${target})
  endif()
endfunction()

# True when the target links Qt directly or through a library of the windows.
function(talvane_links_qt target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(qt FALSE)
  foreach(lib ${libs})
    if(lib MATCHES "^Qt6::|^talvane_(ui|shell|conversation|platform_qt|ui_testsupport|chat_testsupport)$")
      set(qt TRUE)
    endif()
  endforeach()
  set(${out} ${qt} PARENT_SCOPE)
endfunction()

function(talvane_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    if(sub MATCHES "^${CMAKE_SOURCE_DIR}/")
      talvane_collect_targets(${sub} more)
      list(APPEND targets ${more})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every test program and test library, after all of them are defined (test folders need no
# line of their own): the test programs get a test's options, so they have headers of their
# own, built here in targets with those options. The fuzz targets' sources share the core's.
function(talvane_pch_for_tests)
  if(NOT TALVANE_PCH)
    return()
  endif()
  add_library(talvane_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)
  target_link_libraries(talvane_test_pch PRIVATE talvane_testsupport)
  talvane_test_build_options(talvane_test_pch)
  talvane_pch(talvane_test_pch tests)
  if(TARGET Qt6::Widgets)
    add_library(talvane_qt_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)
    target_link_libraries(talvane_qt_test_pch PRIVATE talvane_testsupport Qt6::Widgets)
    talvane_test_build_options(talvane_qt_test_pch)
    talvane_pch(talvane_qt_test_pch qt_tests)
  endif()
  talvane_collect_targets(${CMAKE_SOURCE_DIR}/tests targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    talvane_links_qt(${t} qt)
    if(type STREQUAL "EXECUTABLE")
      if(qt)
        talvane_pch(${t} qt_tests)
      else()
        talvane_pch(${t} tests)
      endif()
    elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      if(qt)
        talvane_pch(${t} qt)
      else()
        talvane_pch(${t} core)
      endif()
    endif()
  endforeach()
  # The fuzz targets' sources compile in object libraries with the core's options (their
  # programs only link them, with libFuzzer or the replay driver).
  if(TALVANE_FUZZ OR TALVANE_CORE_TESTS)
    talvane_collect_targets(${CMAKE_SOURCE_DIR}/fuzz targets)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        talvane_pch(${t} core)
      endif()
    endforeach()
  endif()
endfunction()

# Unity builds: a target's sources compile in batches, each batch one translation unit, so the
# headers every file of a target includes (the windows', the client's, GoogleTest's) are parsed
# and their templates instantiated once a batch, not once a file. Worth it on a cold build with
# few cores (CI); a developer's incremental build recompiles a whole batch for one file.
option(TALVANE_UNITY "Compile the libraries' and test programs' sources in batches" OFF)
# Files that compile on their own: file-local helpers sharing a name with a neighbour's, or
# X11's headers (their macros None, Status, Bool... would reach the next file of a batch).
# A test under Xvfb makes its X calls through tests/ui/shell/support (XWindows.h and its
# kin), whose headers carry no X11 header: only XDesktop.cpp behind them compiles apart.
set(TALVANE_UNITY_APART
  # The platform's media and desktop parts: in a batch with the log or the settings files they
  # would bring FFmpeg, ALSA, libgsm and X11 (about a hundred shared libraries) into every
  # program, and every test process would load them at its start.
  AudioDevice.cpp Devices.cpp GsmCodec.cpp H263Codec.cpp
  # a definition of their own (the program's version)
  ProgramVersion.cpp account_windows_test.cpp
  # core and platform
  TalvaneFolderTransmitter.cpp BlockingTCPServer.cpp WNDES.cpp TalvaneProgramFolder.cpp
  VideoCapture.cpp Sound.cpp Mixer.cpp TalvaneClientContacts.cpp TalvaneClientRegister.cpp
  InputReplay.cpp HotKeys.cpp DesktopStateX11.cpp X11Errors.cpp ScreenCapture.cpp X11Colormaps.cpp
  # the benches compile these themselves and link their libraries too: kept as members of
  # their own, the linker leaves them out of the archive as before
  PeerSession.cpp XvfbServer.cpp
  # the relay, which the benches compiled too until they took it from the loopback library
  LoopbackRelay.cpp
  # the windows
  MainFormContacts.cpp OwnProfile.cpp TalvaneNavigater.cpp TalvanePageControl.cpp LoginPanel.cpp
  ContactPages.cpp MainFormMessages.cpp
  # the long files' pieces: the helpers their shared header keeps file-local would meet a
  # neighbour's of the same name in a batch
  ContactPageEvents.cpp TalkingFrm.cpp TalkingFormView.cpp TalkingFormSending.cpp BrowserTabs.cpp
  BrowserToolBar.cpp FastStreamBlocks.cpp FastStreamRegistry.cpp FastStreamTransmitter.cpp
  FastStreamSendThread.cpp TalvaneFolderTransmitterReceive.cpp TalvaneFolderTransmitterService.cpp
  TalvaneFolderTransmitterWire.cpp
  # the gallery: its sample people's types and helpers share names with the contact pages'
  GalleryContactViews.cpp
  # tests
  ptop_file_test.cpp socket_test.cpp socket_server_test.cpp session_upkeep_test.cpp session_realtime_test.cpp ptop_box_test.cpp
  users_presence_test.cpp history_search_test.cpp chat_faces_test.cpp contact_moves_test.cpp
  platform_desktopstate_test.cpp screen_capture_test.cpp platform_hotkeys_test.cpp input_replay_test.cpp
  remote_control_link_test.cpp ui_pagecontrol_test.cpp
  folder_transfer_test.cpp logind_watcher_test.cpp talk_missions_test.cpp remote_assistance_test.cpp
  # the X calls of the tests under Xvfb (the tests include only its X-free headers, and
  # X11/keysym.h, which defines nothing but XK_ names)
  XDesktop.cpp)

function(talvane_unity target)
  if(NOT TALVANE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME)
    if(name IN_LIST TALVANE_UNITY_APART)
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
      set_source_files_properties(${path} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
