// Window controls of the park settings that a stand file changes.
#pragma once

namespace vrn {

// Selects the setting's current value in its list when the list holds it; nothing without the
// control.
template <typename Setting> void gf_selectComboEntry(const Setting& setting) {
    const auto index = setting.findCurrent();
    if (auto control = setting.window.load(); index && control != nullptr)
        control->setSelection(static_cast<int>(*index));
}

} // namespace vrn
