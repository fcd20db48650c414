# The app's files, listed once for the app and its tests.
set(VELLMOOR_APP_SOURCES
    my_app.h my_app.cpp
    Components/constant.h Components/constant.cpp
    Components/icon_provider.h Components/icon_provider.cpp
    Components/message_bar.h Components/message_bar.cpp
    Components/navigator.h Components/navigator.cpp
    Components/text_holder.h Components/text_holder.cpp
    Components/account_form.h Components/account_form.cpp
    Components/profile_gate.h Components/profile_gate.cpp
    Pages/login_page.h Pages/login_page.cpp
    Pages/registration_page.h Pages/registration_page.cpp
    Pages/home_page.h Pages/home_page.cpp)

set(VELLMOOR_APP_QML
    Main.qml
    Components/Theme.qml
    Components/AppBar.qml
    Components/ContentPage.qml
    Components/AppIcon.qml
    Components/NetworkPicture.qml
    Components/MessageBarOverlay.qml
    Components/MyButton.qml
    Components/Sbutton.qml
    Components/MyTextButton.qml
    Components/MyTextFormField.qml
    Components/SpacerWithLine.qml
    Components/MyDrawer.qml
    Components/AdminDrawer.qml
    Components/DrawerItem.qml
    Components/StartupErrorPage.qml
    Pages/Authscreen.qml
    Pages/LoginPage.qml
    Pages/RegistrationPage.qml
    Pages/HomePage.qml
    Pages/ProfilePage.qml
    Pages/DonatePage.qml
    Pages/DonationRecords.qml
    Pages/AllocationPage.qml
    Pages/AllocationFormPage.qml
    Pages/InventoryPage.qml
    Pages/AddItemPage.qml
    Pages/EditItemPage.qml
    Pages/RecordsPage.qml
    Pages/InventoryRecords.qml
    Pages/Stipends.qml
    Pages/PostPage.qml
    Pages/AdminPanel.qml
    Pages/AdminStipend.qml
    Pages/FundsPage.qml
    Pages/UpdateFunds.qml)
set_source_files_properties(Components/Theme.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)

file(GLOB VELLMOOR_APP_ASSETS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.jpg ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.png
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/*.svg)
