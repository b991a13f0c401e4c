// The WebView2 declarations against the published ABI: the vtable slot of every method the
// window calls, and the interface ids as Microsoft's reference writes them. Slot numbers count
// IUnknown's three methods; they follow the order of Microsoft's WebView2 Win32 reference and
// were confirmed against independent public declarations of the same interfaces.

#include "host/windows/webview2_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace larkspan::webview2 {
namespace {

// Turns a member's byte offset in a vtable struct into a slot index by dividing by the pointer
// size, so one check holds on 32- and 64-bit builds: on x64 a member at offset 24 is slot 3 (24 /
// 8), and on x86 the same slot sits at offset 12 (12 / 4). The second assertion rejects an offset
// that is not a whole number of pointers, which plain division would otherwise round down onto a
// passing slot. Both are static_asserts, so a wrong layout stops the build and the message names
// the table, member and slot.
#define EXPECT_SLOT(vtable, member, slot)                           \
  static_assert(offsetof(vtable, member) / sizeof(void*) == (slot), \
                #vtable "::" #member " is not in slot " #slot);     \
  static_assert(offsetof(vtable, member) % sizeof(void*) == 0, #vtable "::" #member)

// IUnknown, in every interface.
EXPECT_SLOT(ICoreWebView2Vtbl, unknown.QueryInterface, 0);
// Only ICoreWebView2Vtbl's IUnknown members are checked directly; for the other tables, a first
// own method found in slot 3 shows that exactly three slots come before it.
EXPECT_SLOT(ICoreWebView2Vtbl, unknown.AddRef, 1);
EXPECT_SLOT(ICoreWebView2Vtbl, unknown.Release, 2);

// ICoreWebView2Environment
EXPECT_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
// Slot 4 right after slot 3 shows that nothing may be declared between these two methods.
EXPECT_SLOT(ICoreWebView2EnvironmentVtbl, CreateWebResourceResponse, 4);

// ICoreWebView2Controller, and ICoreWebView2Controller4 after Controller2 and 3
EXPECT_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
// The gaps between checked slots (4, 6, 12, 23) belong to unchecked methods, but their entries
// must still be declared so that every later slot keeps its number.
EXPECT_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
EXPECT_SLOT(ICoreWebView2ControllerVtbl, MoveFocus, 12);
EXPECT_SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged, 23);
EXPECT_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
EXPECT_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
// The same method reached through the embedded `controller` member keeps slot 25, which holds only
// if the base table sits at offset 0 of the Controller4 table.
EXPECT_SLOT(ICoreWebView2Controller4Vtbl, controller.get_CoreWebView2, 25);
// Slot 26 directly after the base table's last slot shows the derived table continues with no
// padding; the intermediate interfaces' methods must fill the slots up to put_AllowExternalDrop at
// 37.
EXPECT_SLOT(ICoreWebView2Controller4Vtbl, get_DefaultBackgroundColor, 26);
EXPECT_SLOT(ICoreWebView2Controller4Vtbl, put_AllowExternalDrop, 37);

// ICoreWebView2
EXPECT_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
EXPECT_SLOT(ICoreWebView2Vtbl, Navigate, 5);
EXPECT_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
EXPECT_SLOT(ICoreWebView2Vtbl, add_PermissionRequested, 23);
EXPECT_SLOT(ICoreWebView2Vtbl, PostWebMessageAsJson, 32);
EXPECT_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
EXPECT_SLOT(ICoreWebView2Vtbl, add_WebResourceRequested, 55);
EXPECT_SLOT(ICoreWebView2Vtbl, AddWebResourceRequestedFilter, 57);
// Slot 60 is the last one checked in the base table; it is checked again through
// ICoreWebView2_4Vtbl below, where the next method must take slot 61.
EXPECT_SLOT(ICoreWebView2Vtbl, remove_WindowCloseRequested, 60);

// ICoreWebView2_4, after ICoreWebView2_2 and 3
EXPECT_SLOT(ICoreWebView2_4Vtbl, webview.remove_WindowCloseRequested, 60);
EXPECT_SLOT(ICoreWebView2_4Vtbl, add_WebResourceResponseReceived, 61);
EXPECT_SLOT(ICoreWebView2_4Vtbl, TrySuspend, 68);
EXPECT_SLOT(ICoreWebView2_4Vtbl, add_FrameCreated, 73);
EXPECT_SLOT(ICoreWebView2_4Vtbl, add_DownloadStarting, 75);

// ICoreWebView2Settings, and ICoreWebView2Settings3 after Settings2
EXPECT_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
EXPECT_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);
// Slot 21 counts the whole base settings table and the Settings2 methods before get_UserAgent, so
// a method missing from either shifts this and the next check.
EXPECT_SLOT(ICoreWebView2Settings3Vtbl, get_UserAgent, 21);
EXPECT_SLOT(ICoreWebView2Settings3Vtbl, put_AreBrowserAcceleratorKeysEnabled, 24);

// The web resource request and its parts
EXPECT_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, get_Request, 3);
EXPECT_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, put_Response, 5);
EXPECT_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, GetDeferral, 6);
EXPECT_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Uri, 3);
EXPECT_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Method, 5);
EXPECT_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Content, 7);
EXPECT_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Headers, 9);
EXPECT_SLOT(ICoreWebView2HttpRequestHeadersVtbl, GetIterator, 8);
// These three consecutive slots matter wherever an iterator table is filled by position rather
// than by name: the order GetCurrentHeader, get_HasCurrentHeader, MoveNext is then the order of
// the initialisers.
EXPECT_SLOT(ICoreWebView2HttpHeadersCollectionIteratorVtbl, GetCurrentHeader, 3);
EXPECT_SLOT(ICoreWebView2HttpHeadersCollectionIteratorVtbl, get_HasCurrentHeader, 4);
EXPECT_SLOT(ICoreWebView2HttpHeadersCollectionIteratorVtbl, MoveNext, 5);
EXPECT_SLOT(ICoreWebView2DeferralVtbl, Complete, 3);

// Navigation events
EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_IsUserInitiated, 4);
EXPECT_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);
EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_IsUserInitiated, 8);

// Downloads and permission requests
EXPECT_SLOT(ICoreWebView2DownloadStartingEventArgsVtbl, put_Cancel, 5);
// Likewise put_State at slot 7 leaves four entries, slots 3 to 6, before it.
EXPECT_SLOT(ICoreWebView2PermissionRequestedEventArgsVtbl, put_State, 7);

// Our callbacks: Invoke after IUnknown
EXPECT_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2WebResourceRequestedEventHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2NavigationStartingEventHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2NewWindowRequestedEventHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2DownloadStartingEventHandlerVtbl, Invoke, 3);
EXPECT_SLOT(ICoreWebView2PermissionRequestedEventHandlerVtbl, Invoke, 3);

// The token's layout is fixed at eight bytes on both 32- and 64-bit builds, so padding or an extra
// field would break every add_ call that writes one.
static_assert(sizeof(EventRegistrationToken) == 8);

// StringFromGUID2 writes the braced, hyphenated, upper-case form, 38 characters plus the
// terminator, so 64 wide characters are enough. Each character is ASCII, so narrowing one wchar_t
// at a time loses nothing. If the call fails, the zeroed buffer yields an empty string, which then
// fails the comparison.
std::string text_of(const IID& iid) {
  wchar_t buffer[64] = {};
  ::StringFromGUID2(iid, buffer, 64);
  std::string out;
  for (const wchar_t* c = buffer; *c != L'\0'; ++c) out += static_cast<char>(*c);
  return out;
}

// The ids as the reference prints them, against the ids the header reads from its own text.
TEST(Webview2Abi, InterfaceIds) {
  // `iid` is a reference, so each case compares the header's own IID object.
  struct Case {
    const char* name;
    const IID& iid;
    const char* text;
  };
  const Case cases[] = {
      {"ICoreWebView2Controller4", iid_controller4, "{97D418D5-A426-4E49-A151-E1A10F327D9E}"},
      {"ICoreWebView2Settings3", iid_settings3, "{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}"},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       iid_environment_completed_handler, "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       iid_controller_completed_handler, "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"ICoreWebView2WebResourceRequestedEventHandler", iid_web_resource_requested_handler,
       "{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
      {"ICoreWebView2NavigationStartingEventHandler", iid_navigation_starting_handler,
       "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
      {"ICoreWebView2NewWindowRequestedEventHandler", iid_new_window_requested_handler,
       "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
      {"ICoreWebView2_4", iid_webview4, "{20D02D59-6DF2-42DC-BD06-F98A694B1302}"},
      {"ICoreWebView2DownloadStartingEventHandler", iid_download_starting_handler,
       "{EFEDC989-C396-41CA-83F7-07F845A55724}"},
      {"ICoreWebView2PermissionRequestedEventHandler", iid_permission_requested_handler,
       "{15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD}"},
  };
  // The interface name goes into the failure message, since a mismatch would otherwise show only
  // two hex strings.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.iid), c.text) << c.name;
}

}  // namespace
}  // namespace larkspan::webview2
