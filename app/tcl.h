#pragma once

// A thin C++ layer over Tcl's C API. Every word of a call is a Tcl_Obj built from a C++ value, so
// a file name with brackets, braces or blanks is always one argument and never run as code.
// One interpreter belongs to one thread; nothing here is thread-safe.

#include <tcl.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaline::tcl {

// A failed Tcl call; what() is the interpreter's result text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One counted reference to a Tcl_Obj.
class Obj {
 public:
  Obj() : Obj(Tcl_NewObj()) {}
  Obj(std::string_view text) : Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(int value) : Obj(Tcl_NewWideIntObj(value)) {}
  Obj(long value) : Obj(Tcl_NewWideIntObj(value)) {}
  Obj(long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
  Obj(unsigned long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
  // A Tcl list of texts.
  static Obj list(const std::vector<std::string>& items);
  // Takes a new reference to an existing object.
  explicit Obj(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }

  Obj(const Obj& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
  Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  Obj& operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
  }

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_;
};

using Args = std::vector<std::string>;

// Tells Tcl where the program lies; the first call counts (Interp makes it when nobody has).
void find_executable(const char* argv0);

// An interpreter with Tcl (and optionally Tk) initialised; deleted with the object.
class Interp {
 public:
  Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;
  ~Interp();

  Tcl_Interp* get() const { return interp_; }

  // Runs Tcl_Init, then Tk_Init; throws Error (for instance when there is no display).
  void init_tcl();
  void init_tk();

  // Runs one command given as a word list; returns its result, throws Error on failure.
  Obj call(std::initializer_list<Obj> words);
  Obj call(const std::vector<Obj>& words);
  std::string call_str(std::initializer_list<Obj> words) { return call(words).str(); }
  // Runs a fixed script of the program's own; never pass user or file-system text here.
  std::string eval_fixed(const char* script);

  // Global variables.
  std::string get_var(const std::string& name) const;
  void set_var(const std::string& name, std::string_view value);

  // Splits a text in Tk's list syntax; throws Error when it is not a well-formed list.
  std::vector<std::string> split_list(std::string_view text) const;

  // Registers target->method as the Tcl command `name`. The method gets the command's arguments
  // as texts. A method returning bool asks for the event's further handling to stop when it gives
  // true (the command then returns TCL_BREAK). Exceptions never cross into Tcl: they are printed
  // on standard error and the command fails quietly.
  template <class T>
  void add_command(const std::string& name, T* target, void (T::*method)()) {
    add(name, new Binding<T, void>{target, method, nullptr});
  }
  template <class T>
  void add_command(const std::string& name, T* target, void (T::*method)(const Args&)) {
    add(name, new Binding<T, void>{target, nullptr, method});
  }
  template <class T>
  void add_command(const std::string& name, T* target, bool (T::*method)(const Args&)) {
    add(name, new Binding<T, bool>{target, nullptr, method});
  }

  // True while the interpreter's Tk main window exists.
  bool has_main_window() const;

  // Runs pending events without waiting, until none is left.
  void process_pending_events();

 private:
  struct BindingBase {
    virtual ~BindingBase() = default;
    virtual bool invoke(const Args& args) = 0;  // true: break
  };
  template <class T, class R>
  struct Binding : BindingBase {
    T* target;
    R (T::*no_args)();
    R (T::*with_args)(const Args&);
    Binding(T* t, R (T::*a)(), R (T::*b)(const Args&)) : target(t), no_args(a), with_args(b) {}
    bool invoke(const Args& args) override {
      if constexpr (std::is_same_v<R, bool>) {
        return no_args ? (target->*no_args)() : (target->*with_args)(args);
      } else {
        if (no_args) (target->*no_args)();
        else (target->*with_args)(args);
        return false;
      }
    }
  };
  void add(const std::string& name, BindingBase* binding);
  static int dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static void release(ClientData data);
  [[noreturn]] void fail() const;

  Tcl_Interp* interp_;
};

}  // namespace tessaline::tcl
