// Drag and drop on Windows without the tkdnd extension: a tiny built-in package named "tkdnd" that
// provides the one part of tkdnd the window uses. `tkdnd::drop_target register W types` lets the
// toplevel's frame window (`wm frame`) accept files (DragAcceptFiles) and subclasses it; a
// WM_DROPFILES message then runs W's <<Drop>> binding with %D the dropped names (UTF-8, a Tcl
// list), %A "copy" and %W the widget, as tkdnd does. The package is found through
// lib/tkdnd/pkgIndex.tcl ("package ifneeded tkdnd ... [list load {} Tkdnd]"), so the start-up probe
// and its fallback rules see it like any other tkdnd.

#include "app/dnd_win.h"

#ifdef _WIN32

#include <tcl.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <map>
#include <string>

namespace tessaline {

namespace {

constexpr UINT_PTR kSubclassId = 0x7d6e;

struct DropTarget {
  Tcl_Interp* interp;
  std::string widget;
};

// The frame windows subclassed so far (window thread only).
std::map<HWND, DropTarget*>& targets() {
  static std::map<HWND, DropTarget*> map;
  return map;
}

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The binding script with tkdnd's substitutions.
std::string substitute(const std::string& script, const std::string& data, const std::string& widget) {
  std::string out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%' || i + 1 == script.size()) {
      out += script[i];
      continue;
    }
    const char c = script[++i];
    if (c == 'D') out += data;
    else if (c == 'A') out += "copy";
    else if (c == 'W') out += widget;
    else if (c == '%') out += '%';
    else {
      out += '%';
      out += c;
    }
  }
  return out;
}

void deliver(DropTarget& target, HDROP drop) {
  Tcl_Interp* interp = target.interp;
  Tcl_Obj* names = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(names);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    DragQueryFileW(drop, i, name.data(), length + 1);
    name.resize(length);
    const std::string utf8 = to_utf8(name);
    Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size())));
  }
  DragFinish(drop);

  Tcl_Preserve(interp);
  Tcl_Obj* bind = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(bind);
  Tcl_ListObjAppendElement(nullptr, bind, Tcl_NewStringObj("bind", -1));
  Tcl_ListObjAppendElement(nullptr, bind, Tcl_NewStringObj(target.widget.c_str(), -1));
  Tcl_ListObjAppendElement(nullptr, bind, Tcl_NewStringObj("<<Drop>>", -1));
  int code = Tcl_EvalObjEx(interp, bind, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(bind);
  if (code == TCL_OK) {
    // %D becomes one word, quoted as a list element, as Tk's own % substitutions are.
    Tcl_Obj* word = Tcl_NewListObj(1, &names);
    Tcl_IncrRefCount(word);
    const std::string script = substitute(Tcl_GetStringResult(interp), Tcl_GetString(word), target.widget);
    Tcl_DecrRefCount(word);
    if (!script.empty()) code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
  }
  if (code != TCL_OK) Tcl_BackgroundException(interp, code);
  Tcl_ResetResult(interp);
  Tcl_Release(interp);
  Tcl_DecrRefCount(names);
}

LRESULT CALLBACK frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data) {
  auto* target = reinterpret_cast<DropTarget*>(data);
  if (message == WM_DROPFILES) {
    deliver(*target, reinterpret_cast<HDROP>(wparam));
    return 0;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, frame_proc, id);
    targets().erase(hwnd);
    delete target;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

int fail(Tcl_Interp* interp, const char* message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// tkdnd::drop_target register W types | unregister W
int drop_target_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3)
    return fail(interp, "wrong # args: should be \"tkdnd::drop_target register|unregister widget ?types?\"");
  const std::string action = Tcl_GetString(objv[1]);
  const std::string widget = Tcl_GetString(objv[2]);
  // The frame window of the widget's toplevel, asked through a lambda so that the name is never
  // parsed as script.
  Tcl_Obj* query = Tcl_NewStringObj("wm frame [winfo toplevel [lindex $args 0]]", -1);
  Tcl_Obj* lambda = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(query);
  Tcl_IncrRefCount(lambda);
  Tcl_ListObjAppendElement(nullptr, lambda, Tcl_NewStringObj("apply", -1));
  Tcl_Obj* fn = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, fn, Tcl_NewStringObj("args", -1));
  Tcl_ListObjAppendElement(nullptr, fn, query);
  Tcl_ListObjAppendElement(nullptr, lambda, fn);
  Tcl_ListObjAppendElement(nullptr, lambda, objv[2]);
  const int code = Tcl_EvalObjEx(interp, lambda, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(lambda);
  Tcl_DecrRefCount(query);
  if (code != TCL_OK) return code;
  const HWND frame = reinterpret_cast<HWND>(std::strtoull(Tcl_GetStringResult(interp), nullptr, 0));
  Tcl_ResetResult(interp);
  if (!frame) return fail(interp, "no frame window");

  const auto found = targets().find(frame);
  if (action == "register") {
    if (found != targets().end()) {
      found->second->widget = widget;
    } else {
      auto* target = new DropTarget{interp, widget};
      if (!SetWindowSubclass(frame, frame_proc, kSubclassId, reinterpret_cast<DWORD_PTR>(target))) {
        delete target;
        return fail(interp, "cannot subclass the frame window");
      }
      targets()[frame] = target;
    }
    DragAcceptFiles(frame, TRUE);
    return TCL_OK;
  }
  if (action == "unregister") {
    // Every window registered for this widget: the frame may have changed since (Tk wraps a
    // toplevel in its frame window only when it is first shown).
    for (auto it = targets().begin(); it != targets().end();) {
      if (it->second->interp == interp && it->second->widget == widget) {
        DragAcceptFiles(it->first, FALSE);
        RemoveWindowSubclass(it->first, frame_proc, kSubclassId);
        delete it->second;
        it = targets().erase(it);
      } else {
        ++it;
      }
    }
    return TCL_OK;
  }
  return fail(interp, "bad option: must be register or unregister");
}

int package_init(Tcl_Interp* interp) {
  if (Tcl_PkgRequire(interp, "Tk", "8.6", 0) == nullptr) return TCL_ERROR;
  if (Tcl_Eval(interp, "namespace eval ::tkdnd {}") != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::tkdnd::drop_target", drop_target_command, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "tkdnd", WINDOWS_DND_VERSION);
}

}  // namespace

void register_windows_dnd() { Tcl_StaticPackage(nullptr, "Tkdnd", package_init, package_init); }

}  // namespace tessaline

#endif  // _WIN32
