#include "vad/ort.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "vad/ort_path.h"

namespace orevani::vad::ort {

namespace {

// Positions in the runtime's function table (it only ever grows at the end).
enum Slot : std::size_t {
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSetInterOpNumThreads = 25,
  kCreateTensorWithDataAsOrtValue = 49,
  kIsTensor = 50,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetTensorShapeElementCount = 64,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

struct ApiBase {
  const void* const* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

void* open_library(std::string& tried) {
  if (const char* env = std::getenv("ORT_DYLIB_PATH"); env && *env) {
    tried = env;
    return dlopen(env, RTLD_NOW | RTLD_LOCAL);
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto bundled = bundled_ort_candidate(exe); bundled && std::filesystem::exists(*bundled, ec)) {
      tried = bundled->string();
      return dlopen(bundled->c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  tried = "libonnxruntime.so";
  return dlopen("libonnxruntime.so", RTLD_NOW | RTLD_LOCAL);
}

TextResult<const Runtime*> load() {
  std::string tried;
  void* lib = open_library(tried);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected("ONNX Runtime could not be loaded from " + tried + ": " + (why ? why : "unknown error"));
  }
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(lib, "OrtGetApiBase"));
  if (!get_base) return std::unexpected(tried + " does not export OrtGetApiBase");
  const ApiBase* base = get_base();
  const std::string version = base && base->GetVersionString ? base->GetVersionString() : "?";
  const void* const* table = base ? base->GetApi(kApiVersion) : nullptr;
  if (!table)
    return std::unexpected("ONNX Runtime " + version + " does not offer API version " + std::to_string(kApiVersion));
  Api api(table);
  OrtEnv* env = nullptr;
  if (auto e = api.take_error(api.CreateEnv(kLogError, "orevani", &env)); !e.empty()) return std::unexpected(e);
  OrtMemoryInfo* cpu = nullptr;
  if (auto e = api.take_error(api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &cpu)); !e.empty()) {
    api.ReleaseEnv(env);
    return std::unexpected(e);
  }
  // Kept for the life of the process; the library stays loaded.
  return new Runtime{api, env, cpu, version};
}

}  // namespace

const char* Api::GetErrorMessage(const OrtStatus* s) const {
  return fn<const char* (*)(const OrtStatus*)>(kGetErrorMessage)(s);
}
OrtStatus* Api::CreateEnv(int level, const char* logid, OrtEnv** out) const {
  return fn<OrtStatus* (*)(int, const char*, OrtEnv**)>(kCreateEnv)(level, logid, out);
}
OrtStatus* Api::CreateSession(const OrtEnv* env, const char* path, const OrtSessionOptions* opts,
                              OrtSession** out) const {
  return fn<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(kCreateSession)(
      env, path, opts, out);
}
OrtStatus* Api::Run(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs) const {
  using F = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                           std::size_t, const char* const*, std::size_t, OrtValue**);
  return fn<F>(kRun)(session, run_options, input_names, inputs, input_count, output_names, output_count, outputs);
}
OrtStatus* Api::CreateSessionOptions(OrtSessionOptions** out) const {
  return fn<OrtStatus* (*)(OrtSessionOptions**)>(kCreateSessionOptions)(out);
}
OrtStatus* Api::SetSessionGraphOptimizationLevel(OrtSessionOptions* opts, int level) const {
  return fn<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetSessionGraphOptimizationLevel)(opts, level);
}
OrtStatus* Api::SetIntraOpNumThreads(OrtSessionOptions* opts, int n) const {
  return fn<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetIntraOpNumThreads)(opts, n);
}
OrtStatus* Api::SetInterOpNumThreads(OrtSessionOptions* opts, int n) const {
  return fn<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetInterOpNumThreads)(opts, n);
}
OrtStatus* Api::CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t rank, int type,
                                               OrtValue** out) const {
  using F = OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int,
                           OrtValue**);
  return fn<F>(kCreateTensorWithDataAsOrtValue)(info, data, bytes, shape, rank, type, out);
}
OrtStatus* Api::IsTensor(const OrtValue* v, int* out) const {
  return fn<OrtStatus* (*)(const OrtValue*, int*)>(kIsTensor)(v, out);
}
OrtStatus* Api::GetTensorMutableData(OrtValue* v, void** out) const {
  return fn<OrtStatus* (*)(OrtValue*, void**)>(kGetTensorMutableData)(v, out);
}
OrtStatus* Api::GetTensorElementType(const OrtTensorTypeAndShapeInfo* info, int* out) const {
  return fn<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(kGetTensorElementType)(info, out);
}
OrtStatus* Api::GetTensorShapeElementCount(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) const {
  return fn<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(kGetTensorShapeElementCount)(info, out);
}
OrtStatus* Api::GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) const {
  return fn<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(kGetTensorTypeAndShape)(v, out);
}
OrtStatus* Api::CreateCpuMemoryInfo(int allocator, int mem_type, OrtMemoryInfo** out) const {
  return fn<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(kCreateCpuMemoryInfo)(allocator, mem_type, out);
}
void Api::ReleaseEnv(OrtEnv* p) const { fn<void (*)(OrtEnv*)>(kReleaseEnv)(p); }
void Api::ReleaseStatus(OrtStatus* p) const { fn<void (*)(OrtStatus*)>(kReleaseStatus)(p); }
void Api::ReleaseMemoryInfo(OrtMemoryInfo* p) const { fn<void (*)(OrtMemoryInfo*)>(kReleaseMemoryInfo)(p); }
void Api::ReleaseSession(OrtSession* p) const { fn<void (*)(OrtSession*)>(kReleaseSession)(p); }
void Api::ReleaseValue(OrtValue* p) const { fn<void (*)(OrtValue*)>(kReleaseValue)(p); }
void Api::ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* p) const {
  fn<void (*)(OrtTensorTypeAndShapeInfo*)>(kReleaseTensorTypeAndShapeInfo)(p);
}
void Api::ReleaseSessionOptions(OrtSessionOptions* p) const {
  fn<void (*)(OrtSessionOptions*)>(kReleaseSessionOptions)(p);
}

std::string Api::take_error(OrtStatus* s) const {
  if (!s) return {};
  const char* m = GetErrorMessage(s);
  std::string text = m && *m ? m : "unknown ONNX Runtime error";
  ReleaseStatus(s);
  return text;
}

TextResult<const Runtime*> runtime() {
  // A failed load is tried again on the next call (the next recording with auto-stop on).
  static std::mutex mutex;
  static const Runtime* loaded = nullptr;
  std::lock_guard lock(mutex);
  if (loaded) return loaded;
  auto r = load();
  if (r) loaded = *r;
  return r;
}

}  // namespace orevani::vad::ort
