#pragma once
// The WebView2 COM interfaces this program uses, declared here because the SDK is not
// available to this build. Facts of the released ICoreWebView2* ABI (Microsoft's WebView2
// Win32 reference): the IIDs, and the methods of each interface in vtable order.
//
// The vtables are spelled out as structs of function pointers so that the slot of every
// method is a compile-time constant, checked in host/tests/webview2_abi_test.cpp. Methods this
// program never calls stay as untyped `Slot` placeholders, which keep the later slots in
// place; a vtable ends with the last method used.

#include <windows.h>
// windows.h first: objidl.h needs its types.
#include <objidl.h>

#include <cstdint>

namespace larkspan::webview2 {

using Slot = void*;

struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int web_resource_context_all = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int move_focus_programmatic = 0;

// The runtime type argument of the runtime DLL's environment export.
inline constexpr int runtime_type_installed = 0;
inline constexpr int runtime_type_named_folder = 1;

// IUnknown's three slots, first in every vtable.
template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller4;
struct ICoreWebView2Deferral;
struct ICoreWebView2Environment;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings3;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;

// ---- Objects of the runtime ------------------------------------------------------------------

struct ICoreWebView2EnvironmentVtbl {
  UnknownSlots<ICoreWebView2Environment> unknown;
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (ICoreWebView2Environment* self, HWND parent_window,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (ICoreWebView2Environment* self, IStream* content, int status_code, LPCWSTR reason_phrase,
   LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
};
struct ICoreWebView2Environment {
  const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

struct ICoreWebView2ControllerVtbl {
  UnknownSlots<ICoreWebView2Controller> unknown;
  Slot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL is_visible);
  Slot get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
  Slot get_ZoomFactor;
  Slot put_ZoomFactor;
  Slot add_ZoomFactorChanged;
  Slot remove_ZoomFactorChanged;
  Slot SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller* self, int reason);
  Slot add_MoveFocusRequested;
  Slot remove_MoveFocusRequested;
  Slot add_GotFocus;
  Slot remove_GotFocus;
  Slot add_LostFocus;
  Slot remove_LostFocus;
  Slot add_AcceleratorKeyPressed;
  Slot remove_AcceleratorKeyPressed;
  Slot get_ParentWindow;
  Slot put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)
  (ICoreWebView2Controller* self, ICoreWebView2** core_webview);
};
struct ICoreWebView2Controller {
  const ICoreWebView2ControllerVtbl* lpVtbl;
};

// ICoreWebView2Controller2 and 3 come in between; their methods are not used.
struct ICoreWebView2Controller4Vtbl {
  ICoreWebView2ControllerVtbl controller;
  Slot get_DefaultBackgroundColor;
  Slot put_DefaultBackgroundColor;
  Slot get_RasterizationScale;
  Slot put_RasterizationScale;
  Slot get_ShouldDetectMonitorScaleChanges;
  Slot put_ShouldDetectMonitorScaleChanges;
  Slot add_RasterizationScaleChanged;
  Slot remove_RasterizationScaleChanged;
  Slot get_BoundsMode;
  Slot put_BoundsMode;
  Slot get_AllowExternalDrop;
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4* self, BOOL value);
};
struct ICoreWebView2Controller4 {
  const ICoreWebView2Controller4Vtbl* lpVtbl;
};

struct ICoreWebView2Vtbl {
  UnknownSlots<ICoreWebView2> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
  Slot get_Source;
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
  Slot NavigateToString;
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_NavigationStarting;
  Slot add_ContentLoading;
  Slot remove_ContentLoading;
  Slot add_SourceChanged;
  Slot remove_SourceChanged;
  Slot add_HistoryChanged;
  Slot remove_HistoryChanged;
  Slot add_NavigationCompleted;
  Slot remove_NavigationCompleted;
  Slot add_FrameNavigationStarting;
  Slot remove_FrameNavigationStarting;
  Slot add_FrameNavigationCompleted;
  Slot remove_FrameNavigationCompleted;
  Slot add_ScriptDialogOpening;
  Slot remove_ScriptDialogOpening;
  Slot add_PermissionRequested;
  Slot remove_PermissionRequested;
  Slot add_ProcessFailed;
  Slot remove_ProcessFailed;
  Slot AddScriptToExecuteOnDocumentCreated;
  Slot RemoveScriptToExecuteOnDocumentCreated;
  Slot ExecuteScript;
  Slot CapturePreview;
  Slot Reload;
  Slot PostWebMessageAsJson;
  Slot PostWebMessageAsString;
  Slot add_WebMessageReceived;
  Slot remove_WebMessageReceived;
  Slot CallDevToolsProtocolMethod;
  Slot get_BrowserProcessId;
  Slot get_CanGoBack;
  Slot get_CanGoForward;
  Slot GoBack;
  Slot GoForward;
  Slot GetDevToolsProtocolEventReceiver;
  Slot Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_NewWindowRequested;
  Slot add_DocumentTitleChanged;
  Slot remove_DocumentTitleChanged;
  Slot get_DocumentTitle;
  Slot AddHostObjectToScript;
  Slot RemoveHostObjectFromScript;
  Slot OpenDevToolsWindow;
  Slot add_ContainsFullScreenElementChanged;
  Slot remove_ContainsFullScreenElementChanged;
  Slot get_ContainsFullScreenElement;
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* handler,
   EventRegistrationToken* token);
  Slot remove_WebResourceRequested;
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (ICoreWebView2* self, LPCWSTR uri, int resource_context);
};
struct ICoreWebView2 {
  const ICoreWebView2Vtbl* lpVtbl;
};

struct ICoreWebView2SettingsVtbl {
  UnknownSlots<ICoreWebView2Settings> unknown;
  Slot get_IsScriptEnabled;
  Slot put_IsScriptEnabled;
  Slot get_IsWebMessageEnabled;
  Slot put_IsWebMessageEnabled;
  Slot get_AreDefaultScriptDialogsEnabled;
  Slot put_AreDefaultScriptDialogsEnabled;
  Slot get_IsStatusBarEnabled;
  Slot put_IsStatusBarEnabled;
  Slot get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL value);
  Slot get_AreDefaultContextMenusEnabled;
  Slot put_AreDefaultContextMenusEnabled;
  Slot get_AreHostObjectsAllowed;
  Slot put_AreHostObjectsAllowed;
  Slot get_IsZoomControlEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL value);
  Slot get_IsBuiltInErrorPageEnabled;
  Slot put_IsBuiltInErrorPageEnabled;
};
struct ICoreWebView2Settings {
  const ICoreWebView2SettingsVtbl* lpVtbl;
};

// After ICoreWebView2Settings2's user agent.
struct ICoreWebView2Settings3Vtbl {
  ICoreWebView2SettingsVtbl settings;
  Slot get_UserAgent;
  Slot put_UserAgent;
  Slot get_AreBrowserAcceleratorKeysEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)
  (ICoreWebView2Settings3* self, BOOL value);
};
struct ICoreWebView2Settings3 {
  const ICoreWebView2Settings3Vtbl* lpVtbl;
};

struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
  UnknownSlots<ICoreWebView2WebResourceRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** request);
  Slot get_Response;
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response);
  HRESULT(STDMETHODCALLTYPE* GetDeferral)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2Deferral** deferral);
};
struct ICoreWebView2WebResourceRequestedEventArgs {
  const ICoreWebView2WebResourceRequestedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceRequestVtbl {
  UnknownSlots<ICoreWebView2WebResourceRequest> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest* self, LPWSTR* uri);
  Slot put_Uri;
  HRESULT(STDMETHODCALLTYPE* get_Method)(ICoreWebView2WebResourceRequest* self, LPWSTR* method);
  Slot put_Method;
  HRESULT(STDMETHODCALLTYPE* get_Content)(ICoreWebView2WebResourceRequest* self, IStream** content);
  Slot put_Content;
  HRESULT(STDMETHODCALLTYPE* get_Headers)
  (ICoreWebView2WebResourceRequest* self, ICoreWebView2HttpRequestHeaders** headers);
};
struct ICoreWebView2WebResourceRequest {
  const ICoreWebView2WebResourceRequestVtbl* lpVtbl;
};

struct ICoreWebView2HttpRequestHeadersVtbl {
  UnknownSlots<ICoreWebView2HttpRequestHeaders> unknown;
  Slot GetHeader;
  Slot GetHeaders;
  Slot Contains;
  Slot SetHeader;
  Slot RemoveHeader;
  HRESULT(STDMETHODCALLTYPE* GetIterator)
  (ICoreWebView2HttpRequestHeaders* self, ICoreWebView2HttpHeadersCollectionIterator** iterator);
};
struct ICoreWebView2HttpRequestHeaders {
  const ICoreWebView2HttpRequestHeadersVtbl* lpVtbl;
};

struct ICoreWebView2HttpHeadersCollectionIteratorVtbl {
  UnknownSlots<ICoreWebView2HttpHeadersCollectionIterator> unknown;
  HRESULT(STDMETHODCALLTYPE* GetCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator* self, LPWSTR* name, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* get_HasCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_current);
  HRESULT(STDMETHODCALLTYPE* MoveNext)
  (ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_next);
};
struct ICoreWebView2HttpHeadersCollectionIterator {
  const ICoreWebView2HttpHeadersCollectionIteratorVtbl* lpVtbl;
};

struct ICoreWebView2DeferralVtbl {
  UnknownSlots<ICoreWebView2Deferral> unknown;
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral* self);
};
struct ICoreWebView2Deferral {
  const ICoreWebView2DeferralVtbl* lpVtbl;
};

// Only handed back to the runtime.
struct ICoreWebView2WebResourceResponseVtbl {
  UnknownSlots<ICoreWebView2WebResourceResponse> unknown;
};
struct ICoreWebView2WebResourceResponse {
  const ICoreWebView2WebResourceResponseVtbl* lpVtbl;
};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
  UnknownSlots<ICoreWebView2NavigationStartingEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL* is_user_initiated);
  Slot get_IsRedirected;
  Slot get_RequestHeaders;
  Slot get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel);
};
struct ICoreWebView2NavigationStartingEventArgs {
  const ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  UnknownSlots<ICoreWebView2NewWindowRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
  Slot put_NewWindow;
  Slot get_NewWindow;
  HRESULT(STDMETHODCALLTYPE* put_Handled)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled);
};
struct ICoreWebView2NewWindowRequestedEventArgs {
  const ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
};

// ---- Callbacks this program implements -------------------------------------------------------

// A callback interface: IUnknown's slots, then Invoke.
template <class Self, class... Args>
struct CallbackVtbl {
  UnknownSlots<Self> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self* self, Args... args);
};

// Invoke(error code, environment)
using ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl =
    CallbackVtbl<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                 ICoreWebView2Environment*>;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  const ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl* lpVtbl;
};

// Invoke(error code, controller)
using ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl =
    CallbackVtbl<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                 ICoreWebView2Controller*>;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler {
  const ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl* lpVtbl;
};

// Invoke(sender, args) for the events
using ICoreWebView2WebResourceRequestedEventHandlerVtbl =
    CallbackVtbl<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>;
struct ICoreWebView2WebResourceRequestedEventHandler {
  const ICoreWebView2WebResourceRequestedEventHandlerVtbl* lpVtbl;
};

using ICoreWebView2NavigationStartingEventHandlerVtbl =
    CallbackVtbl<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*>;
struct ICoreWebView2NavigationStartingEventHandler {
  const ICoreWebView2NavigationStartingEventHandlerVtbl* lpVtbl;
};

using ICoreWebView2NewWindowRequestedEventHandlerVtbl =
    CallbackVtbl<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*>;
struct ICoreWebView2NewWindowRequestedEventHandler {
  const ICoreWebView2NewWindowRequestedEventHandlerVtbl* lpVtbl;
};

// ---- Interface ids -------------------------------------------------------------------------

inline constexpr IID iid_controller4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr IID iid_settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr IID iid_environment_completed_handler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID iid_controller_completed_handler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID iid_web_resource_requested_handler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID iid_navigation_starting_handler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID iid_new_window_requested_handler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// ---- Entry points --------------------------------------------------------------------------

// WebView2Loader.dll's documented export.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_executable_folder, LPCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* loader_export = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr const wchar_t* loader_dll = L"WebView2Loader.dll";

// The runtime's own DLL (EBWebView\<arch>\EmbeddedBrowserWebView.dll), which the loader calls.
using CreateEnvironmentInternal =
    HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                             LPCWSTR user_data_folder, IUnknown* environment_options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* runtime_export = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace larkspan::webview2
