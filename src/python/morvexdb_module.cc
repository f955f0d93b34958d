// The native module `_morvexdb`: the only entry point for a Python host. It
// holds no database logic: a `Handle` wraps one `Connection`, every command
// text passes the integer guard and the command reader with the interpreter
// lock held, and the connection's work runs with it released. Domain
// failures leave as `MorvexNativeError` whose one argument is the compact
// ErrorStatus text. This is the only layer that throws: C++ results become
// Python exceptions here and nowhere below.
//
// All bindings live in this one file because pybind11 is heavy to compile.
#include <pybind11/pybind11.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/debug_quoted.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/executor.h"
#include "executor/ipc/connection.h"
#include "executor/ipc/command_text.h"
#include "executor/ipc/ipc_server_limits.h"
#include "executor/output/output.h"

namespace py = pybind11;

namespace morvex::python {
namespace {

using executor::error::ExecutorError;
using executor::error::ExecutorResult;
using executor::executor::Executor;
using executor::ipc::Connection;
using executor::output::Output;

constexpr std::string_view kVersion = "1.2.5";
constexpr const char* kClosedMessage = "database handle is closed";

// The exception class, created once when the module is imported and kept for
// the life of the process.
PyObject* g_native_error = nullptr;

[[noreturn]] void raise_native(const ExecutorError& error) {
  // The status writer cannot fail: it writes plain members into a string.
  const std::string text = error.status().serialize();
  py::str argument(text);
  PyErr_SetObject(g_native_error, argument.ptr());
  throw py::error_already_set();
}

// ---- result conversion ----

// Whether every byte of `text` is below 0x80: four words a step, whose
// high bits are gathered with no test until the end, then a word at a time.
bool all_ascii(std::string_view text) {
  const char* data = text.data();
  size_t size = text.size();
  uint64_t high = 0;
  for (; size >= 32; data += 32, size -= 32) {
    uint64_t words[4];
    std::memcpy(words, data, sizeof words);
    high |= words[0] | words[1] | words[2] | words[3];
  }
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, data, 8);
    high |= word;
  }
  for (; size > 0; ++data, --size) high |= static_cast<unsigned char>(*data);
  return (high & 0x8080808080808080ULL) == 0;
}

// The `str` of a UTF-8 answer. Answers are mostly ASCII, and an ASCII
// `str` is its bytes copied into a compact one-byte string, which needs no
// decoding; any other text is decoded exactly as before.
py::str answer_str(std::string_view text) {
  if (!all_ascii(text)) return py::str(text.data(), text.size());
  PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (made == nullptr) throw py::error_already_set();
  std::memcpy(PyUnicode_1BYTE_DATA(made), text.data(), text.size());
  return py::reinterpret_steal<py::str>(made);
}

// ---- argument conversion ----
// pybind11 would turn bytes into std::string silently; a string parameter
// takes a `str` and nothing else.

// The UTF-8 text of a str argument, borrowed from the object (which caches it)
// for as long as the object lives and the interpreter lock is held.
std::string_view text_view_argument(const py::handle& value, const char* function, const char* parameter) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument '" + parameter + "' must be str, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string_view(data, static_cast<size_t>(size));
}

std::string text_argument(const py::handle& value, const char* function, const char* parameter) {
  return std::string(text_view_argument(value, function, parameter));
}

std::optional<std::string> optional_text_argument(const py::handle& value, const char* function,
                                                  const char* parameter) {
  if (value.is_none()) return std::nullopt;
  return text_argument(value, function, parameter);
}

std::optional<uint64_t> optional_u64_argument(const py::handle& value, const char* function, const char* parameter) {
  if (value.is_none()) return std::nullopt;
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument '" + parameter + "' must be int, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    const std::string message =
        std::string(function) + "(): argument '" + parameter + "' must be in 0..=18446744073709551615";
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
  }
  return static_cast<uint64_t>(number);
}

// ---- the handle ----

// What work done without the interpreter lock can end in besides its value.
struct Closed {};
template <class T>
using CallResult = std::variant<T, Closed, ExecutorError>;
struct Done {};

// Turns a call's failure into the Python exception; returns the value where
// it lies.
template <class T>
const T& value_or_raise(const CallResult<T>& result) {
  if (std::holds_alternative<Closed>(result)) throw std::runtime_error(kClosedMessage);
  if (const auto* error = std::get_if<ExecutorError>(&result)) raise_native(*error);
  return std::get<T>(result);
}

// The same, moving the value out.
template <class T>
T take_or_raise(CallResult<T>&& result) {
  (void)value_or_raise(result);
  return std::get<T>(std::move(result));
}

// One open database, wrapping one connection. The connection synchronises
// itself, so every call takes the handle lock shared and only `close` takes
// it exclusive; callers take it with the interpreter lock released.
class Handle {
 public:
  explicit Handle(Connection connection) : connection_(std::move(connection)) {}

  // The command's answer as its text, written from the result where the call
  // made it (the result is not moved on its way to the text).
  CallResult<std::string> execute(executor::command::Command&& command) const {
    std::shared_lock lock(lock_);
    if (!connection_) return Closed{};
    auto result = connection_->execute(std::move(command));
    if (!result) return std::move(result.error());
    // The envelope writer cannot fail.
    return result->to_text();
  }

  CallResult<Done> set_scope(std::optional<std::string> branch, std::optional<std::string> space) const {
    std::shared_lock lock(lock_);
    if (!connection_) return Closed{};
    if (branch) connection_->set_default_branch(std::move(*branch));
    if (space) connection_->set_default_space(std::move(*space));
    return Done{};
  }

  CallResult<std::string> default_branch() const {
    std::shared_lock lock(lock_);
    if (!connection_) return Closed{};
    return connection_->default_branch();
  }

  CallResult<std::string> default_space() const {
    std::shared_lock lock(lock_);
    if (!connection_) return Closed{};
    return connection_->default_space();
  }

  // The handle is empty before the connection closes, so it stays closed
  // whatever the close reports.
  ExecutorResult<void> close() {
    std::optional<Connection> connection;
    {
      std::unique_lock lock(lock_);
      connection.swap(connection_);
    }
    if (!connection) return {};
    return std::move(*connection).close();
  }

 private:
  mutable std::shared_mutex lock_;
  std::optional<Connection> connection_;
};

// ---- module functions and methods ----

std::unique_ptr<Handle> open_cache() {
  auto executor = Executor::open_cache();
  if (!executor) raise_native(executor.error());
  return std::make_unique<Handle>(Connection::cache(std::move(*executor)));
}

// The owner's idle and frame time-outs, shortened for tests only through the
// environment (the signature stays the public one): a positive number of
// milliseconds; anything else leaves the defaults.
executor::ipc::IpcServerLimits ipc_limits_from_environment() {
  executor::ipc::IpcServerLimits limits;
  const char* text = std::getenv("_MORVEX_IPC_TIMEOUT_MS");
  if (text == nullptr) return limits;
  const std::string_view value(text);
  uint32_t ms = 0;
  const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (failure != std::errc() || end != value.data() + value.size() || ms == 0) return limits;
  limits.idle_timeout = std::chrono::milliseconds(ms);
  limits.frame_timeout = std::chrono::milliseconds(ms);
  return limits;
}

std::unique_ptr<Handle> open_durable(const py::object& path_arg, const py::object& durability_arg,
                                     const py::object& ipc_arg, const py::object& memory_budget_arg) {
  const std::string path = text_argument(path_arg, "open_durable", "path");
  const auto durability = optional_text_argument(durability_arg, "open_durable", "durability");
  const auto ipc = optional_text_argument(ipc_arg, "open_durable", "ipc");
  const auto memory_budget = optional_u64_argument(memory_budget_arg, "open_durable", "memory_budget");

  bool always = false;
  if (durability && *durability == "always") {
    always = true;
  } else if (durability && *durability != "standard") {
    throw py::value_error("invalid durability " + core::debug_quoted(*durability) + ": expected \"standard\" or \"always\"");
  }
  executor::ipc::IpcMode mode = executor::ipc::IpcMode::host;
  if (ipc && *ipc == "client") {
    mode = executor::ipc::IpcMode::client;
  } else if (ipc && *ipc == "off") {
    mode = executor::ipc::IpcMode::off;
  } else if (ipc && *ipc != "host") {
    throw py::value_error("invalid ipc mode " + core::debug_quoted(*ipc) + ": expected \"host\", \"client\", or \"off\"");
  }
  engine::api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = memory_budget;
  settings.always_durable = always;
  // The interpreter lock stays held, the brokered open's retries and sleeps
  // included: opening is not something other Python threads overlap with.
  auto connection = Connection::open_durable_local_brokered(path, settings, mode,
                                                            executor::ipc::SessionAccess::ReadWrite,
                                                            ipc_limits_from_environment());
  if (!connection) raise_native(connection.error());
  return std::make_unique<Handle>(std::move(*connection));
}

py::str execute(const Handle& handle, const py::object& command_arg) {
  // Borrowed, not copied: the command is read before the lock is released,
  // and a command refused by the screen costs no copy of its text.
  const std::string_view text = text_view_argument(command_arg, "execute", "command_json");
  auto command = executor::ipc::read_command_text(text);
  if (!command) {
    if (const auto* guarded = std::get_if<ExecutorError>(&command.error())) raise_native(*guarded);
    const auto& unread = std::get<executor::command::CommandReadError>(command.error());
    // A command of a family this build does not have yet is well formed: it
    // answers its registered refusal instead of a reading error.
    if (unread.kind() == executor::command::CommandReadErrorKind::command_not_built) {
      raise_native(ExecutorError::from(unread));
    }
    throw py::value_error("invalid command: " + unread.message());
  }
  // The answer's text is written without the interpreter lock, too.
  const CallResult<std::string> answer = [&] {
    py::gil_scoped_release release;
    return handle.execute(std::move(*command));
  }();
  return answer_str(value_or_raise(answer));
}

void set_scope(const Handle& handle, const py::object& branch_arg, const py::object& space_arg) {
  auto branch = optional_text_argument(branch_arg, "set_scope", "branch");
  auto space = optional_text_argument(space_arg, "set_scope", "space");
  CallResult<Done> result = Closed{};
  {
    py::gil_scoped_release release;
    result = handle.set_scope(std::move(branch), std::move(space));
  }
  take_or_raise(std::move(result));
}

py::str default_branch(const Handle& handle) {
  CallResult<std::string> result = Closed{};
  {
    py::gil_scoped_release release;
    result = handle.default_branch();
  }
  return py::str(take_or_raise(std::move(result)));
}

py::str default_space(const Handle& handle) {
  CallResult<std::string> result = Closed{};
  {
    py::gil_scoped_release release;
    result = handle.default_space();
  }
  return py::str(take_or_raise(std::move(result)));
}

void close_handle(Handle& handle) {
  ExecutorResult<void> result;
  {
    py::gil_scoped_release release;
    result = handle.close();
  }
  if (!result) throw std::runtime_error("close failed: " + result.error().to_string());
}

// Hands each clone step to the host's progress callable as compact JSON
// text. The clone runs with the interpreter lock released; the lock is taken
// for each call only. The first exception the callable raises (calling a
// non-callable included) is kept and every later event dropped without
// taking the lock, since the clone cannot be stopped. Used by the one thread
// that runs the clone; `failure` is read after the clone, with the lock held.
class PythonProgressSink final : public executor::executor::HubCloneProgressSink {
 public:
  // The callable is borrowed: hub_clone's argument outlives the clone.
  explicit PythonProgressSink(py::handle callable) : callable_(callable) {}

  void on_progress(const Output& event) override {
    if (failure_) return;
    py::gil_scoped_acquire acquire;
    try {
      // The envelope writer cannot fail.
      callable_(py::str(event.to_text()));
    } catch (py::error_already_set& error) {
      failure_.emplace(std::move(error));
    }
  }

  std::optional<py::error_already_set>& failure() { return failure_; }

 private:
  py::handle callable_;
  std::optional<py::error_already_set> failure_;
};

// The clone runs on a scratch in-memory executor of its own: it never
// touches a session database, which is why it is a module function.
py::str hub_clone(const py::object& dataset_arg, const py::object& dest_arg, const py::object& branch_arg,
                  const py::object& hub_url_arg, const py::object& progress) {
  std::string dataset = text_argument(dataset_arg, "hub_clone", "dataset");
  std::string dest = text_argument(dest_arg, "hub_clone", "dest");
  auto branch = optional_text_argument(branch_arg, "hub_clone", "branch");
  auto hub_url = optional_text_argument(hub_url_arg, "hub_clone", "hub_url");
  std::optional<PythonProgressSink> sink;
  if (!progress.is_none()) sink.emplace(progress);
  std::optional<ExecutorResult<Output>> result;
  {
    py::gil_scoped_release release;
    auto scratch = Executor::open_cache();
    if (!scratch) {
      result.emplace(std::unexpected(std::move(scratch.error())));
    } else {
      result.emplace(scratch->execute_hub_clone_with_progress(std::move(dataset), std::move(branch), std::move(dest),
                                                              std::move(hub_url), sink ? &*sink : nullptr));
      (void)scratch->close();  // the scratch database holds nothing worth a failure
    }
  }
  // The clone's own error comes before a failure of the callable.
  if (!*result) raise_native(result->error());
  if (sink && sink->failure()) throw std::move(*sink->failure());
  // The envelope writer cannot fail.
  return py::str((*result)->to_text());
}

constexpr const char* kNativeErrorDoc =
    "Raised on a domain failure. Its single argument is the executor error status as a JSON string; the Python "
    "layer maps it to a typed MorvexError.";

constexpr const char* kHandleDoc =
    "One open Morvex database, wrapping one connection.\n\n"
    "A connection synchronises internally (the executor mutex of a local session, the socket-client mutex of a "
    "remote one), so calls take the handle lock in read mode and only close takes it in write mode. Every lock is "
    "taken with the interpreter lock released: a thread waiting on a busy handle never holds the interpreter lock "
    "while it waits. A durable database has one owner per path; further opens of the same path from other "
    "processes broker to the owner over IPC instead of failing.";

constexpr const char* kExecuteDoc =
    "execute($self, command_json)\n--\n\n"
    "Executes one serialized command and returns its JSON output envelope {\"type\": ..., \"data\": ...}; "
    "successful commands, misses included, return the envelope. Raises ValueError when command_json is "
    "not a valid command object (the message names the offending field and the valid set) and "
    "MorvexNativeError carrying the error-status JSON on a domain failure.";

// ---- the direct road into `execute` ----
// A host sends every command through `Handle.execute`, and pybind11's general
// dispatcher (its argument records, overload walk and casters) costs about a
// thousand instructions a call, a large share of a small command. So the
// method is a plain fast-call function taking the one shape a host uses, the
// handle and one argument (by position or as `command_json`), and running the
// same body under the same exception translation as the dispatcher. Any other
// call (a missing, extra or unknown argument, a first argument that is no
// Handle) is handed to the pybind11 function itself, so its refusals stay
// word for word. Like pybind11's, the function sits in the class as an
// instance method, so it binds, reads its signature from its doc and is
// listed in the class exactly as before.

// The pybind11 function the direct road hands unusual calls to, and the
// Handle type; both kept for the life of the process, as the module is.
PyObject* g_general_execute = nullptr;
PyTypeObject* g_handle_type = nullptr;

// As the dispatcher does for an exception leaving a bound function.
PyObject* translate_current_exception() {
  try {
    throw;
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (...) {
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators))
      return nullptr;
    if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      return nullptr;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    return nullptr;
  }
}

bool names_command_json(PyObject* name) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "command_json") == 0;
}

PyObject* direct_execute(PyObject* /*unbound*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  const bool usual = positional + keywords == 2 && positional >= 1 &&
                     (keywords == 0 || names_command_json(PyTuple_GET_ITEM(kwnames, 0))) &&
                     PyObject_TypeCheck(args[0], g_handle_type);
  if (!usual) return PyObject_Vectorcall(g_general_execute, args, nargs, kwnames);
  try {
    const auto& handle = py::handle(args[0]).cast<const Handle&>();
    py::str result = execute(handle, py::reinterpret_borrow<py::object>(args[1]));
    return result.release().ptr();
  } catch (...) {
    return translate_current_exception();
  }
}

PyMethodDef g_direct_execute_def = {"execute",
                                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&direct_execute)),
                                    METH_FASTCALL | METH_KEYWORDS, kExecuteDoc};

// Puts the direct road in the place of the pybind11 method (the class keeps
// the member's place in its listing).
void install_direct_execute(py::module_& m) {
  py::object type = m.attr("Handle");
  py::object member = type.attr("__dict__")["execute"];
  if (!PyInstanceMethod_Check(member.ptr())) throw py::type_error("Handle.execute is not an instance method");
  g_general_execute = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(member.ptr())).release().ptr();
  g_handle_type = reinterpret_cast<PyTypeObject*>(type.ptr());
  py::object function = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&g_direct_execute_def, nullptr, m.attr("__name__").ptr()));
  if (!function) throw py::error_already_set();
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  if (PyObject_SetAttrString(type.ptr(), "execute", method.ptr()) != 0) throw py::error_already_set();
}

}  // namespace
}  // namespace morvex::python

PYBIND11_MODULE(_morvexdb, m) {
  using namespace morvex::python;
  py::options options;
  options.disable_function_signatures();
  m.doc() = "";

  py::class_<Handle>(m, "Handle", kHandleDoc)
      .def(py::init([](const py::args&, const py::kwargs&) -> std::unique_ptr<Handle> {
             throw py::type_error("No constructor defined for Handle");
           }),
           "Handle cannot be constructed directly: use Handle.open_cache() or Handle.open_durable(...).")
      .def_static("open_durable", &open_durable, py::arg("path"), py::arg("durability") = py::none(),
                  py::arg("ipc") = py::none(), py::arg("memory_budget") = py::none(),
                  "open_durable(path, durability=None, ipc=None, memory_budget=None)\n--\n\n"
                  "Opens a durable database at path, creating it if absent. durability is \"standard\" "
                  "(default) or \"always\"; ipc is \"host\" (default), \"client\" or \"off\"; memory_budget is "
                  "the storage memory budget in bytes (derived from host memory when absent).")
      .def_static("open_cache", &open_cache,
                  "open_cache()\n--\n\n"
                  "Opens a volatile in-memory database (nothing persists, no brokering).")
      .def("execute", &execute, py::arg("command_json"), kExecuteDoc)
      .def("set_scope", &set_scope, py::arg("branch") = py::none(), py::arg("space") = py::none(),
           "set_scope($self, branch=None, space=None)\n--\n\n"
           "Sets the session default branch and/or space used when a command omits its own; an absent one is "
           "left unchanged. Names are checked when a later command applies them.")
      .def("default_branch", &default_branch,
           "default_branch($self)\n--\n\n"
           "Returns the session default branch.")
      .def("default_space", &default_space,
           "default_space($self)\n--\n\n"
           "Returns the session default product space.")
      .def("close", &close_handle,
           "close($self)\n--\n\n"
           "Closes the handle: an owner drops its socket (if hosting) and closes the store, a brokered client "
           "just drops its socket. Idempotent; every other call on the handle raises afterwards.");

  m.def("version", [] { return std::string(kVersion); },
        "version()\n--\n\n"
        "The engine/SDK version this wheel was built against.");
  m.def("hub_clone", &hub_clone, py::arg("dataset"), py::arg("dest"), py::arg("branch") = py::none(),
        py::arg("hub_url") = py::none(), py::arg("progress") = py::none(),
        "hub_clone(dataset, dest, branch=None, hub_url=None, progress=None)\n--\n\n"
        "Clones a hub dataset into a new durable database at dest. progress, when given, is called on the "
        "calling thread with each progress event as JSON text; if it raises, the clone still runs to its end, "
        "later events are dropped and the exception is raised afterwards unless the clone itself failed. The "
        "clone never touches a session database: it runs on a scratch in-memory executor, which is why it is a "
        "module function and not a Handle method.");

  install_direct_execute(m);

  g_native_error = PyErr_NewExceptionWithDoc("_morvexdb.MorvexNativeError", kNativeErrorDoc, PyExc_Exception, nullptr);
  if (g_native_error == nullptr) throw py::error_already_set();
  m.add_object("MorvexNativeError", py::handle(g_native_error));
}
