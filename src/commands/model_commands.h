#pragma once

#include "ipc/command.h"

namespace orevani {

// The offline speech models: list, download, cancel, delete; the GPU answer.
namespace commands {
ipc::CommandOutput list_models(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput download_model(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput cancel_model_download(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput delete_model(AppContext& ctx, const ipc::CommandArgs& args);
ipc::CommandOutput detect_gpu(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
