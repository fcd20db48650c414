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
    Components/form_submit.h Components/form_submit.cpp
    Components/peso_amount.h Components/peso_amount.cpp
    Components/funds_total.h Components/funds_total.cpp
    Components/allocation_model.h Components/allocation_model.cpp
    Components/allocation_list.h Components/allocation_list.cpp
    Components/allocation_selection.h Components/allocation_selection.cpp
    Components/allocation_items.h Components/allocation_items.cpp
    Pages/funds.h Pages/funds.cpp
    Pages/update_churchfunds.h Pages/update_churchfunds.cpp
    Pages/Allocation.h Pages/Allocation.cpp
    Pages/allocation_form.h Pages/allocation_form.cpp
    Components/picture_cache.h Components/picture_cache.cpp
    Components/picture_corners.h Components/picture_corners.cpp
    Components/picture_picker.h
    Components/picture_upload.h Components/picture_upload.cpp
    Pages/profile_page.h Pages/profile_page.cpp
    Pages/login_page.h Pages/login_page.cpp
    Pages/registration_page.h Pages/registration_page.cpp
    Pages/home_page.h Pages/home_page.cpp
    Components/record_json.h Components/record_json.cpp
    Components/post_model.h Components/post_model.cpp
    Components/live_list_model.h Components/live_list_model.cpp
    Components/screen_live_list.h Components/screen_live_list.cpp
    Components/item_model.h Components/item_model.cpp
    Components/inventhistory_model.h Components/inventhistory_model.cpp
    Components/history_filter.h Components/history_filter.cpp
    Pages/inventory.h Pages/inventory.cpp
    Pages/additem.h Pages/additem.cpp
    Pages/edit_item.h Pages/edit_item.cpp
    Pages/records.h Pages/records.cpp
    Pages/inventory_records.h Pages/inventory_records.cpp
    Pages/post.h Pages/post.cpp
    Components/stipend_entry.h Components/stipend_entry.cpp
    Pages/stipends.h Pages/stipends.cpp
    Pages/admin.h Pages/admin.cpp
    Pages/admin_stipend.h Pages/admin_stipend.cpp
    Pages/Donate.h Pages/Donate.cpp)

set(VELLMOOR_APP_QML
    Main.qml
    Components/Theme.qml
    Components/AppBar.qml
    Components/ContentPage.qml
    Components/AppIcon.qml
    Components/NetworkPicture.qml
    Components/PictureControl.qml
    Components/AvatarWidget.qml
    Components/PostPicWidget.qml
    Components/InventoryPicWidget.qml
    Components/MessageBarOverlay.qml
    Components/MyButton.qml
    Components/Sbutton.qml
    Components/MyTextButton.qml
    Components/MyTextFormField.qml
    Components/SpacerWithLine.qml
    Components/PostWidget.qml
    Components/TotalFundsCard.qml
    Components/AllocationWidget.qml
    Components/ItemWidget.qml
    Components/InventoryHistoryWidget.qml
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
