# The settings window and its Receiving page (settings/): views in QML over the preferences,
# with their rules and the folder chooser in C++.
file(GLOB app_settings_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_settings_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/settings)
qt_target_qml_sources(TidewickApp
  QML_FILES
    settings/SettingsWindow.qml settings/SettingsView.qml settings/ReceivingSettingsSection.qml
    settings/FolderPickerControl.qml settings/SettingsCaption.qml settings/SettingsGroup.qml
    settings/SettingsRow.qml settings/SettingsToggle.qml settings/SettingsSegmented.qml
    settings/SettingsPopUp.qml settings/SettingsMenu.qml settings/SettingsMenuItem.qml
    settings/SettingsTextField.qml
    settings/DevicesSettingsSection.qml settings/TrustedDeviceRow.qml settings/PairingSheet.qml
    settings/PairingSheetHost.qml settings/GeneralSettingsSection.qml
    settings/NetworkSettingsSection.qml settings/AutomationSettingsSection.qml)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/settings/tests)
