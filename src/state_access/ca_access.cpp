// ca_access.cpp — getting, fitting and dropping the shared current-ability model.
#include "state_access/ca_access.hpp"

#include <mutex>

namespace app_lib {

std::shared_ptr<const fm_core::CaModel> get_or_build_ca_model(Store& store, CaState& ca) {
  std::lock_guard ca_lock(ca.mutex);
  // A caller that waited on the lock during another's fit returns here without touching Store.
  if (ca.model) return ca.model;
  {
    std::lock_guard store_lock(store.mutex);
    std::optional<fm_core::CaModel> built = fm_core::build_ca_model(store.players);
    if (built) ca.model = std::make_shared<const fm_core::CaModel>(std::move(*built));
  }
  return ca.model;
}

void drop_ca_model(CaState& ca) {
  std::lock_guard lock(ca.mutex);
  // Only this reference goes: a task that already got the model shares its ownership and finishes
  // on the old fit.
  ca.model.reset();
}

}  // namespace app_lib
