// What every cloud client holds and how a caller points it elsewhere: the
// key-scrubbing call (label, key, transport), the model name and the base
// URL, with the two builder steps the runtime applies after construction.
// The chat clients and the embedding engine derive from it (CRTP, so each
// step hands back the client's own type).
//
// API:
//   client.with_base_url(url) &&    the base URL replaced verbatim (no slash added or removed)
//   client.with_transport(t) &&     posts through `t` instead of post_json (tests see what is sent)
//   client.model() / client.base_url()
// Immutable once built; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "inference/provider/provider_call.h"

namespace morvex::inference::provider {

template <class Client>
class CloudClient {
 public:
  Client with_base_url(std::string base_url) && {
    base_url_ = std::move(base_url);
    return std::move(static_cast<Client&>(*this));
  }
  Client with_transport(CloudTransport transport) && {
    call_.transport = std::move(transport);
    return std::move(static_cast<Client&>(*this));
  }
  const std::string& model() const { return model_; }
  const std::string& base_url() const { return base_url_; }

 protected:
  CloudClient(std::string_view label, std::string api_key, std::string model, std::string_view base_url)
      : call_{std::string(label), std::move(api_key), {}}, model_(std::move(model)), base_url_(base_url) {}

  ProviderCall call_;
  std::string model_;
  std::string base_url_;
};

}  // namespace morvex::inference::provider
