#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/app_error.h"

// The part of the ONNX Runtime C API we call, reached through the library loaded at run time.
namespace orevani::vad::ort {

struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;

// The API version we ask for: the one of the runtime shipped with the application (1.28).
inline constexpr std::uint32_t kApiVersion = 28;

enum ElementType : int { kFloat = 1, kInt64 = 7 };
enum LoggingLevel : int { kLogWarning = 2, kLogError = 3 };
enum AllocatorType : int { kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };

// Typed view of the function table the runtime hands out; only the entries we use.
class Api {
 public:
  explicit Api(const void* const* table) : t_(table) {}

  const char* GetErrorMessage(const OrtStatus* s) const;
  OrtStatus* CreateEnv(int level, const char* logid, OrtEnv** out) const;
  OrtStatus* CreateSession(const OrtEnv* env, const char* path, const OrtSessionOptions* opts, OrtSession** out) const;
  OrtStatus* Run(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                 const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                 std::size_t output_count, OrtValue** outputs) const;
  OrtStatus* CreateSessionOptions(OrtSessionOptions** out) const;
  OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions* opts, int level) const;
  OrtStatus* SetIntraOpNumThreads(OrtSessionOptions* opts, int n) const;
  OrtStatus* SetInterOpNumThreads(OrtSessionOptions* opts, int n) const;
  OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, std::size_t bytes,
                                            const std::int64_t* shape, std::size_t rank, int type,
                                            OrtValue** out) const;
  OrtStatus* IsTensor(const OrtValue* v, int* out) const;
  OrtStatus* GetTensorMutableData(OrtValue* v, void** out) const;
  OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* info, int* out) const;
  OrtStatus* GetTensorShapeElementCount(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) const;
  OrtStatus* GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) const;
  OrtStatus* CreateCpuMemoryInfo(int allocator, int mem_type, OrtMemoryInfo** out) const;
  void ReleaseEnv(OrtEnv* p) const;
  void ReleaseStatus(OrtStatus* p) const;
  void ReleaseMemoryInfo(OrtMemoryInfo* p) const;
  void ReleaseSession(OrtSession* p) const;
  void ReleaseValue(OrtValue* p) const;
  void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* p) const;
  void ReleaseSessionOptions(OrtSessionOptions* p) const;

  // The status's message, releasing the status; empty for success (null).
  std::string take_error(OrtStatus* s) const;

 private:
  template <typename F>
  F fn(std::size_t index) const {
    return reinterpret_cast<F>(const_cast<void*>(t_[index]));
  }
  const void* const* t_;
};

// The process's runtime: loaded on first use (ORT_DYLIB_PATH, else the copy installed with the
// application, else the default search) and kept until the process ends.
struct Runtime {
  Api api;
  OrtEnv* env;
  OrtMemoryInfo* cpu;
  std::string version;
};
TextResult<const Runtime*> runtime();

}  // namespace orevani::vad::ort
