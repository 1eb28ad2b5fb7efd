/*
 * Wraps Tcl's C calls so that a failure becomes a C++ exception, and runs C++ methods as Tcl
 * commands without letting exceptions back out. Outgoing calls gather borrowed pointers from
 * counted Obj values, evaluate them at global level and copy or count the result before the next
 * call replaces it. Incoming commands pass from add through dispatch to the binding's invoke, and
 * release frees the binding when Tcl drops the command. An interpreter needs init_tcl before
 * init_tk.
 */
#include "app/tcl.h"

#include <tk.h>

#include <iostream>
#include <mutex>

namespace tessaline::tcl {

Obj Obj::list(const std::vector<std::string>& items) {
  // Tcl only appends to an unshared list; this object has a single reference while it is being
  // filled.
  Obj result(Tcl_NewListObj(0, nullptr));
  for (const auto& item : items) {
    // The list counts its own reference on appending, so the element outlives this local.
    Obj element(item);
    Tcl_ListObjAppendElement(nullptr, result.get(), element.get());
  }
  return result;
}

std::string Obj::str() const {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj_, &length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

namespace {
std::once_flag located;
}

void find_executable(const char* argv0) {
  std::call_once(located, [argv0] { Tcl_FindExecutable(argv0); });
}

Interp::Interp() {
  // Does nothing if the program has already passed its own argv[0]; Tcl wants this call before the
  // first interpreter is created.
  find_executable(nullptr);
  interp_ = Tcl_CreateInterp();
  Tcl_Preserve(interp_);
}

Interp::~Interp() {
  // The reference taken in the constructor keeps the memory valid up to the release. Tearing down
  // the interpreter also deletes its commands, which frees their bindings.
  Tcl_DeleteInterp(interp_);
  Tcl_Release(interp_);
}

// Reads the message left by the call that just failed, so no other call on the interpreter may
// come in between.
void Interp::fail() const { throw Error(Tcl_GetStringResult(interp_)); }

void Interp::init_tcl() {
  if (Tcl_Init(interp_) != TCL_OK) fail();
}

void Interp::init_tk() {
  if (Tk_Init(interp_) != TCL_OK) fail();
}

Obj Interp::call(std::initializer_list<Obj> words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  // Pointers only, without new references: the caller's words must live until the evaluation ends.
  for (const Obj& w : words) objv.push_back(w.get());
  if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) fail();
  return Obj(Tcl_GetObjResult(interp_));
}

Obj Interp::call(const std::vector<Obj>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& w : words) objv.push_back(w.get());
  if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) fail();
  return Obj(Tcl_GetObjResult(interp_));
}

std::string Interp::eval_fixed(const char* script) {
  if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) fail();
  return Obj(Tcl_GetObjResult(interp_)).str();
}

std::string Interp::get_var(const std::string& name) const {
  // TCL_LEAVE_ERR_MSG puts the reason into the result, where fail() looks for it.
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) fail();
  return Obj(value).str();
}

void Interp::set_var(const std::string& name, std::string_view value) {
  Obj v(value);
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, v.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) fail();
}

std::vector<std::string> Interp::split_list(std::string_view text) const {
  // A string_view need not end in a null character, which Tcl_SplitList relies on.
  const std::string owned(text);
  int count = 0;
  const char** elements = nullptr;
  if (Tcl_SplitList(interp_, owned.c_str(), &count, &elements) != TCL_OK) fail();
  std::vector<std::string> result(elements, elements + count);
  // The array and its strings are one block, so a single free is enough, and only after they have
  // been copied.
  Tcl_Free(reinterpret_cast<char*>(elements));
  return result;
}

bool Interp::has_main_window() const { return Tk_MainWindow(interp_) != nullptr; }

void Interp::process_pending_events() {
  while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
  }
}

// Takes ownership of the binding: Tcl hands it to release when the command is deleted or replaced,
// and a failed registration deletes it here.
void Interp::add(const std::string& name, BindingBase* binding) {
  if (!Tcl_CreateObjCommand(interp_, name.c_str(), &Interp::dispatch, binding, &Interp::release)) {
    delete binding;
    fail();
  }
}

int Interp::dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* binding = static_cast<BindingBase*>(data);
  const char* name = Tcl_GetString(objv[0]);
  try {
    Args args;
    args.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) {
      int length = 0;
      const char* bytes = Tcl_GetStringFromObj(objv[i], &length);
      args.emplace_back(bytes, static_cast<std::size_t>(length));
    }
    // Clears what earlier commands left; after a successful invoke, whatever the method's own Tcl
    // calls leave becomes the command's result.
    Tcl_ResetResult(interp);
    return binding->invoke(args) ? TCL_BREAK : TCL_OK;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << name << ": unknown error" << std::endl;
  }
  // Wipes a partial result or error text after an exception, so the calling script goes on with an
  // empty result.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void Interp::release(ClientData data) { delete static_cast<BindingBase*>(data); }

}  // namespace tessaline::tcl
