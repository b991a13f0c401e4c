/*
 * Declares, as C-style structs, the WebView2 interfaces, callbacks and entry points the host
 * calls. Each interface is a struct holding only a pointer to its vtable struct, and a method is
 * reached through lpVtbl with the object passed first. A derived interface embeds its base vtable
 * as its first member, so the base methods keep their offsets. Callbacks the program implements
 * share one shape: IUnknown's slots, then Invoke. Interface ids are parsed from text at compile
 * time by iid_from, and the host namespace refers to everything here through the alias wv.
 */
#pragma once
// The WebView2 COM interfaces this program uses, declared here because the SDK is not
// available to this build. Facts of the released ICoreWebView2* ABI (Microsoft's WebView2
// Win32 reference): the IIDs, and the methods of each interface in vtable order.
//
// The vtables are spelled out as structs of function pointers so that the slot of every
// method is a compile-time constant, checked in host/tests/webview2_abi_test.cpp. Methods this
// program never calls stay as untyped `Slot` placeholders, named in their order, which keep
// the later slots in place; a vtable ends with the last method used.

#include <windows.h>
// windows.h first: objidl.h needs its types.
#include <objidl.h>

#include <cstdint>

namespace larkspan::webview2 {

using Slot = void*;

// What every add_ method writes back. The remove_ methods are untyped slots here, so the token is
// only received.
struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int web_resource_context_all = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int move_focus_programmatic = 0;
// COREWEBVIEW2_PERMISSION_STATE_DENY
inline constexpr int permission_state_deny = 2;

// The runtime type argument of the runtime DLL's environment export.
inline constexpr int runtime_type_installed = 0;
// This and runtime_type_installed are the two values RuntimeEntry passes as runtime_type; only the
// runtime DLL's export takes that argument, the loader's does not.
inline constexpr int runtime_type_named_folder = 1;

// IUnknown's three slots, first in every vtable.
template <class Self>
struct UnknownSlots {
  // Every method pointer takes the object itself first, the C form of a COM call. Self types that
  // argument for each interface, e.g. AddRef of an environment takes ICoreWebView2Environment*.
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

// An interface as C sees it: a pointer to its vtable, and nothing else.
template <class Vtbl>
struct ComInterface {
  // The object's only field here: calls are written obj->lpVtbl->Method(obj, ...), and the const
  // keeps callers from writing through it.
  const Vtbl* lpVtbl;
};

// Declared ahead because vtables name interfaces defined later, e.g. the environment's vtable
// hands out controllers and responses.
struct ICoreWebView2;
struct ICoreWebView2_4;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller4;
struct ICoreWebView2Deferral;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2Environment;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings3;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;

// ---- Objects of the runtime ------------------------------------------------------------------

struct ICoreWebView2EnvironmentVtbl {
  // Must stay the first member, so QueryInterface, AddRef and Release fill slots 0 to 2 and the
  // methods after them start at slot 3.
  UnknownSlots<ICoreWebView2Environment> unknown;
  // Slot 3. It starts making a controller for parent_window; the result arrives later through the
  // handler's Invoke.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (ICoreWebView2Environment* self, HWND parent_window,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  // Slot 4: builds the response that respond puts, from a body stream, status, reason phrase and a
  // CRLF-joined header block.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (ICoreWebView2Environment* self, IStream* content, int status_code, LPCWSTR reason_phrase,
   LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
};
struct ICoreWebView2Environment : ComInterface<ICoreWebView2EnvironmentVtbl> {};

struct ICoreWebView2ControllerVtbl {
  UnknownSlots<ICoreWebView2Controller> unknown;
  // A Slot is one pointer wide, like the typed members. A placeholder between used methods
  // therefore keeps the later ones at their offsets, and replacing a Slot with a typed pointer
  // leaves the layout unchanged.
  Slot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL is_visible);
  Slot get_Bounds;
  // The bounds go by value as a RECT, not through a pointer.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
  // One declaration naming five slots; each name is its own pointer-sized member, in the order
  // written.
  Slot get_ZoomFactor, put_ZoomFactor, add_ZoomFactorChanged, remove_ZoomFactorChanged,
      SetBoundsAndZoomFactor;
  // reason takes values such as move_focus_programmatic.
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller* self, int reason);
  Slot add_MoveFocusRequested, remove_MoveFocusRequested, add_GotFocus, remove_GotFocus,
      add_LostFocus, remove_LostFocus, add_AcceleratorKeyPressed, remove_AcceleratorKeyPressed,
      get_ParentWindow, put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
  // Hands back the web view this controller hosts.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)
  (ICoreWebView2Controller* self, ICoreWebView2** core_webview);
};
struct ICoreWebView2Controller : ComInterface<ICoreWebView2ControllerVtbl> {};

// ICoreWebView2Controller2 and 3 come in between; their methods are not used.
struct ICoreWebView2Controller4Vtbl {
  // The whole base vtable comes first, so a pointer queried with iid_controller4 can still call
  // every ICoreWebView2Controller method through controller.
  ICoreWebView2ControllerVtbl controller;
  Slot get_DefaultBackgroundColor, put_DefaultBackgroundColor, get_RasterizationScale,
      put_RasterizationScale, get_ShouldDetectMonitorScaleChanges,
      put_ShouldDetectMonitorScaleChanges, add_RasterizationScaleChanged,
      remove_RasterizationScaleChanged, get_BoundsMode, put_BoundsMode, get_AllowExternalDrop;
  // Usable only on a pointer obtained with iid_controller4, not on a plain controller.
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4* self, BOOL value);
};
struct ICoreWebView2Controller4 : ComInterface<ICoreWebView2Controller4Vtbl> {};

struct ICoreWebView2Vtbl {
  UnknownSlots<ICoreWebView2> unknown;
  // Slot 3, the first method after IUnknown's.
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
  Slot get_Source;
  // Takes a null-terminated wide URI.
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
  Slot NavigateToString;
  // Like every add_ method here, it takes the handler and then the token pointer after self; the
  // handler's type decides which Invoke signature the runtime calls.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_NavigationStarting, add_ContentLoading, remove_ContentLoading, add_SourceChanged,
      remove_SourceChanged, add_HistoryChanged, remove_HistoryChanged, add_NavigationCompleted,
      remove_NavigationCompleted, add_FrameNavigationStarting, remove_FrameNavigationStarting,
      add_FrameNavigationCompleted, remove_FrameNavigationCompleted, add_ScriptDialogOpening,
      remove_ScriptDialogOpening;
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)
  (ICoreWebView2* self, ICoreWebView2PermissionRequestedEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_PermissionRequested, add_ProcessFailed, remove_ProcessFailed,
      AddScriptToExecuteOnDocumentCreated, RemoveScriptToExecuteOnDocumentCreated, ExecuteScript,
      CapturePreview, Reload;
  // Takes a message already written as JSON text, as a wide string.
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(ICoreWebView2* self, LPCWSTR message_json);
  Slot PostWebMessageAsString, add_WebMessageReceived, remove_WebMessageReceived,
      CallDevToolsProtocolMethod, get_BrowserProcessId, get_CanGoBack, get_CanGoForward, GoBack,
      GoForward, GetDevToolsProtocolEventReceiver, Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_NewWindowRequested, add_DocumentTitleChanged, remove_DocumentTitleChanged,
      get_DocumentTitle, AddHostObjectToScript, RemoveHostObjectFromScript, OpenDevToolsWindow,
      add_ContainsFullScreenElementChanged, remove_ContainsFullScreenElementChanged,
      get_ContainsFullScreenElement;
  // The event PageRequests::serve subscribes to. The runtime raises it only for URIs admitted by a
  // filter added with AddWebResourceRequestedFilter.
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_WebResourceRequested;
  // resource_context takes values such as web_resource_context_all.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (ICoreWebView2* self, LPCWSTR uri, int resource_context);
  // The rest, for the later versions that continue it.
  Slot RemoveWebResourceRequestedFilter, add_WindowCloseRequested, remove_WindowCloseRequested;
};
struct ICoreWebView2 : ComInterface<ICoreWebView2Vtbl> {};

// After ICoreWebView2_2 and ICoreWebView2_3, whose methods are not used.
struct ICoreWebView2_4Vtbl {
  // Embeds the full ICoreWebView2 vtable, so the slots declared below follow its last one.
  ICoreWebView2Vtbl webview;
  Slot add_WebResourceResponseReceived, remove_WebResourceResponseReceived,
      NavigateWithWebResourceRequest, add_DOMContentLoaded, remove_DOMContentLoaded,
      get_CookieManager, get_Environment;
  // Grouping slots into separate declarations does not change the layout; only their order counts.
  Slot TrySuspend, Resume, get_IsSuspended, SetVirtualHostNameToFolderMapping,
      ClearVirtualHostNameToFolderMapping;
  Slot add_FrameCreated, remove_FrameCreated;
  // Usable only on a pointer queried with iid_webview4.
  HRESULT(STDMETHODCALLTYPE* add_DownloadStarting)
  (ICoreWebView2_4* self, ICoreWebView2DownloadStartingEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_4 : ComInterface<ICoreWebView2_4Vtbl> {};

struct ICoreWebView2SettingsVtbl {
  UnknownSlots<ICoreWebView2Settings> unknown;
  Slot get_IsScriptEnabled, put_IsScriptEnabled, get_IsWebMessageEnabled, put_IsWebMessageEnabled,
      get_AreDefaultScriptDialogsEnabled, put_AreDefaultScriptDialogsEnabled,
      get_IsStatusBarEnabled, put_IsStatusBarEnabled, get_AreDevToolsEnabled;
  // Turns the developer tools on or off; the BOOL goes by value.
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL value);
  Slot get_AreDefaultContextMenusEnabled, put_AreDefaultContextMenusEnabled,
      get_AreHostObjectsAllowed, put_AreHostObjectsAllowed, get_IsZoomControlEnabled;
  // Turns the zoom control on or off.
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL value);
  Slot get_IsBuiltInErrorPageEnabled, put_IsBuiltInErrorPageEnabled;
};
struct ICoreWebView2Settings : ComInterface<ICoreWebView2SettingsVtbl> {};

// After ICoreWebView2Settings2's user agent.
struct ICoreWebView2Settings3Vtbl {
  // The base settings vtable comes first and Settings2's user-agent pair follows it, so one
  // pointer serves all three sets of methods.
  ICoreWebView2SettingsVtbl settings;
  Slot get_UserAgent, put_UserAgent, get_AreBrowserAcceleratorKeysEnabled;
  // Usable only on a pointer queried with iid_settings3.
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)
  (ICoreWebView2Settings3* self, BOOL value);
};
struct ICoreWebView2Settings3 : ComInterface<ICoreWebView2Settings3Vtbl> {};

struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
  UnknownSlots<ICoreWebView2WebResourceRequestedEventArgs> unknown;
  // Hands back the request whose URI, method, headers and body on_request reads.
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** request);
  Slot get_Response;
  // Sets the answer. For a deferred request, respond calls it before the deferral's Complete.
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response);
  // After GetDeferral the runtime waits for Complete before it takes the response.
  HRESULT(STDMETHODCALLTYPE* GetDeferral)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2Deferral** deferral);
};
struct ICoreWebView2WebResourceRequestedEventArgs
    : ComInterface<ICoreWebView2WebResourceRequestedEventArgsVtbl> {};

struct ICoreWebView2WebResourceRequestVtbl {
  UnknownSlots<ICoreWebView2WebResourceRequest> unknown;
  // The URI comes back as a wide string written into an out pointer, which on_request receives
  // through TaskString.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest* self, LPWSTR* uri);
  Slot put_Uri;
  HRESULT(STDMETHODCALLTYPE* get_Method)(ICoreWebView2WebResourceRequest* self, LPWSTR* method);
  Slot put_Method;
  // The body as an IStream; read_stream also accepts null.
  HRESULT(STDMETHODCALLTYPE* get_Content)(ICoreWebView2WebResourceRequest* self, IStream** content);
  Slot put_Content;
  // Only GetIterator is used on the headers this returns.
  HRESULT(STDMETHODCALLTYPE* get_Headers)
  (ICoreWebView2WebResourceRequest* self, ICoreWebView2HttpRequestHeaders** headers);
};
struct ICoreWebView2WebResourceRequest : ComInterface<ICoreWebView2WebResourceRequestVtbl> {};

struct ICoreWebView2HttpRequestHeadersVtbl {
  UnknownSlots<ICoreWebView2HttpRequestHeaders> unknown;
  // Five untyped slots follow IUnknown, which puts GetIterator at slot 8.
  Slot GetHeader, GetHeaders, Contains, SetHeader, RemoveHeader;
  HRESULT(STDMETHODCALLTYPE* GetIterator)
  (ICoreWebView2HttpRequestHeaders* self, ICoreWebView2HttpHeadersCollectionIterator** iterator);
};
struct ICoreWebView2HttpRequestHeaders : ComInterface<ICoreWebView2HttpRequestHeadersVtbl> {};

struct ICoreWebView2HttpHeadersCollectionIteratorVtbl {
  UnknownSlots<ICoreWebView2HttpHeadersCollectionIterator> unknown;
  // Writes the name and the value of the header the iterator is on, both in one call.
  HRESULT(STDMETHODCALLTYPE* GetCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator* self, LPWSTR* name, LPWSTR* value);
  // read_headers reads this once before its loop; after that, MoveNext reports whether another
  // header follows.
  HRESULT(STDMETHODCALLTYPE* get_HasCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_current);
  HRESULT(STDMETHODCALLTYPE* MoveNext)
  (ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_next);
};
struct ICoreWebView2HttpHeadersCollectionIterator
    : ComInterface<ICoreWebView2HttpHeadersCollectionIteratorVtbl> {};

struct ICoreWebView2DeferralVtbl {
  UnknownSlots<ICoreWebView2Deferral> unknown;
  // The deferral's only method after IUnknown's; calling it lets the runtime finish the request.
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral* self);
};
struct ICoreWebView2Deferral : ComInterface<ICoreWebView2DeferralVtbl> {};

// Only handed back to the runtime.
struct ICoreWebView2WebResourceResponseVtbl {
  // Declares no methods beyond IUnknown's, so the host can only hand the response to put_Response
  // and release it.
  UnknownSlots<ICoreWebView2WebResourceResponse> unknown;
};
struct ICoreWebView2WebResourceResponse : ComInterface<ICoreWebView2WebResourceResponseVtbl> {};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
  UnknownSlots<ICoreWebView2NavigationStartingEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL* is_user_initiated);
  Slot get_IsRedirected, get_RequestHeaders, get_Cancel;
  // Passing TRUE stops the navigation.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel);
};
struct ICoreWebView2NavigationStartingEventArgs
    : ComInterface<ICoreWebView2NavigationStartingEventArgsVtbl> {};

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  UnknownSlots<ICoreWebView2NewWindowRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
  Slot put_NewWindow, get_NewWindow;
  // Sits after the two NewWindow slots and before get_Handled, so its offset depends on both
  // placeholders ahead of it.
  HRESULT(STDMETHODCALLTYPE* put_Handled)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled);
  Slot get_Handled;
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* is_user_initiated);
};
struct ICoreWebView2NewWindowRequestedEventArgs
    : ComInterface<ICoreWebView2NewWindowRequestedEventArgsVtbl> {};

struct ICoreWebView2DownloadStartingEventArgsVtbl {
  UnknownSlots<ICoreWebView2DownloadStartingEventArgs> unknown;
  Slot get_DownloadOperation, get_Cancel;
  // Passing TRUE cancels the download.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2DownloadStartingEventArgs* self, BOOL cancel);
};
struct ICoreWebView2DownloadStartingEventArgs
    : ComInterface<ICoreWebView2DownloadStartingEventArgsVtbl> {};

struct ICoreWebView2PermissionRequestedEventArgsVtbl {
  UnknownSlots<ICoreWebView2PermissionRequestedEventArgs> unknown;
  Slot get_Uri, get_PermissionKind, get_IsUserInitiated, get_State;
  // state takes values such as permission_state_deny.
  HRESULT(STDMETHODCALLTYPE* put_State)(ICoreWebView2PermissionRequestedEventArgs* self, int state);
};
struct ICoreWebView2PermissionRequestedEventArgs
    : ComInterface<ICoreWebView2PermissionRequestedEventArgsVtbl> {};

// ---- Callbacks this program implements -------------------------------------------------------

// A callback interface: IUnknown's slots, then Invoke.
template <class Self, class... Args>
struct CallbackVtbl {
  // Self is the handler type itself, so the runtime calls Invoke on the very object it was given.
  UnknownSlots<Self> unknown;
  // Args expands in order, e.g. HRESULT then ICoreWebView2Environment* for the environment
  // handler.
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self* self, Args... args);
};

// Invoke(error code, environment)
using ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl =
    CallbackVtbl<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                 ICoreWebView2Environment*>;
// An object handed to RuntimeEntry::create must have lpVtbl pointing at a vtable of this shape.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
    : ComInterface<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl> {};

// Invoke(error code, controller)
using ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl =
    CallbackVtbl<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                 ICoreWebView2Controller*>;
// Its Invoke receives the HRESULT and the controller that CreateCoreWebView2Controller produced.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
    : ComInterface<ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl> {};

// An event's handler: Invoke(sender, args).
#define LARKSPAN_WEBVIEW2_EVENT_HANDLER(Name, Args)             \
  using Name##Vtbl = CallbackVtbl<Name, ICoreWebView2*, Args*>; \
  struct Name : ComInterface<Name##Vtbl> {}
// Each use declares NameVtbl, whose Invoke takes the sending web view and that event's args, and
// then Name itself. The macro is undefined just after, so it stays inside this header.
LARKSPAN_WEBVIEW2_EVENT_HANDLER(ICoreWebView2WebResourceRequestedEventHandler,
                                ICoreWebView2WebResourceRequestedEventArgs);
LARKSPAN_WEBVIEW2_EVENT_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                                ICoreWebView2NavigationStartingEventArgs);
LARKSPAN_WEBVIEW2_EVENT_HANDLER(ICoreWebView2NewWindowRequestedEventHandler,
                                ICoreWebView2NewWindowRequestedEventArgs);
LARKSPAN_WEBVIEW2_EVENT_HANDLER(ICoreWebView2DownloadStartingEventHandler,
                                ICoreWebView2DownloadStartingEventArgs);
LARKSPAN_WEBVIEW2_EVENT_HANDLER(ICoreWebView2PermissionRequestedEventHandler,
                                ICoreWebView2PermissionRequestedEventArgs);
#undef LARKSPAN_WEBVIEW2_EVENT_HANDLER

// ---- Interface ids -------------------------------------------------------------------------

// An interface id from the text the reference prints, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Anything else does not compile.
consteval IID iid_from(const char (&text)[39]) {
  // Reads `digits` hex characters starting at `at`, accepting only 0-9 and upper-case A-F. A
  // lower-case letter throws, which stops compilation in a consteval function. For example, "7D"
  // gives 7*16+13 = 125.
  const auto hex = [&text](int at, int digits) {
    unsigned long value = 0;
    for (int i = at; i < at + digits; ++i) {
      const char c = text[i];
      const bool digit = c >= '0' && c <= '9';
      const bool upper = c >= 'A' && c <= 'F';
      if (!digit && !upper) throw "not an interface id";
      value = value * 16 + static_cast<unsigned long>(digit ? c - '0' : c - 'A' + 10);
    }
    return value;
  };
  // The 38 characters and the terminator fill the 39-character array; the braces and the four
  // hyphens are checked at their fixed positions.
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}') {
    throw "not an interface id";
  }
  IID id{};
  // Data1 comes from the first eight digits, and Data2 and Data3 from the next two groups of four.
  id.Data1 = hex(1, 8);
  id.Data2 = static_cast<unsigned short>(hex(10, 4));
  id.Data3 = static_cast<unsigned short>(hex(15, 4));
  // The eight Data4 bytes take two digits each. Two come from the fourth group, at 20 and 22; six
  // come from the last group, starting at 25, past the hyphen at 24.
  constexpr int bytes[] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<unsigned char>(hex(bytes[i], 2));
  return id;
}

// Computed at compile time, so a malformed text fails the build instead of a run.
inline constexpr IID iid_controller4 = iid_from("{97D418D5-A426-4E49-A151-E1A10F327D9E}");
inline constexpr IID iid_settings3 = iid_from("{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}");
inline constexpr IID iid_environment_completed_handler =
    iid_from("{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}");
inline constexpr IID iid_controller_completed_handler =
    iid_from("{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}");
inline constexpr IID iid_web_resource_requested_handler =
    iid_from("{AB00B74C-15F1-4646-80E8-E76341D25D71}");
inline constexpr IID iid_navigation_starting_handler =
    iid_from("{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}");
inline constexpr IID iid_new_window_requested_handler =
    iid_from("{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}");
inline constexpr IID iid_webview4 = iid_from("{20D02D59-6DF2-42DC-BD06-F98A694B1302}");
inline constexpr IID iid_download_starting_handler =
    iid_from("{EFEDC989-C396-41CA-83F7-07F845A55724}");
inline constexpr IID iid_permission_requested_handler =
    iid_from("{15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD}");

// ---- Entry points --------------------------------------------------------------------------

// WebView2Loader.dll's documented export.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_executable_folder, LPCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Looked up by name in the loader DLL by RuntimeEntry::find.
inline constexpr const char* loader_export = "CreateCoreWebView2EnvironmentWithOptions";
// Looked for only in the program's own folder.
inline constexpr const wchar_t* loader_dll = L"WebView2Loader.dll";

// The runtime's own DLL (EBWebView\<arch>\EmbeddedBrowserWebView.dll), which the loader calls.
using CreateEnvironmentInternal =
    HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                             LPCWSTR user_data_folder, IUnknown* environment_options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The name RuntimeEntry::find looks up in the client DLL choose_runtime names; its first parameter
// is a C++ bool, not a BOOL.
inline constexpr const char* runtime_export = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace larkspan::webview2

namespace larkspan::host {
// The runtime's interfaces, as the Windows front end names them.
namespace wv = ::larkspan::webview2;
}  // namespace larkspan::host
