# Both window hosts paint with cairo and draw text through Pango.
target_link_libraries(vorn_platform_ui PUBLIC PkgConfig::PANGOCAIRO)
