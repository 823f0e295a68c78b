// Notification ids of the application range, 2000-2072: series loading,
// database answers, DICOM network messages, account, favourites and menus.
// Every application area includes this header (it lives with the
// configuration, below them all). An id has one name and one meaning
// program-wide; a new id of this range is added to the list here and nowhere
// else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_APPLICATION_NOTIFICATIONS(X)                                                   \
    /* The study database: the answer of a study query; a stored record. */                 \
    X(NOTIFY_DB_STUDY_LIST_UPDATE, 2001)                                                      \
    X(NOTIFY_DB_RECORD_STORED, 2002)                                                          \
    /* The data service: DICOM network messages and task progress. */                       \
    X(NOTIFY_DCM_ECHO_RESULT, 2003)                                                           \
    X(NOTIFY_DCM_MSG_TYPE7, 2004)                                                             \
    X(NOTIFY_DCM_MSG_TYPE9, 2005)                                                             \
    X(NOTIFY_DCM_MSG_TYPE10, 2006)                                                            \
    X(NOTIFY_DCM_MSG_TYPE5, 2007)                                                             \
    X(NOTIFY_DCM_MSG_TYPE6, 2008)                                                             \
    X(NOTIFY_PACS_PATIENT_FOUND, 2009)                                                        \
    X(NOTIFY_PACS_SERIES_FOUND, 2010)                                                         \
    X(NOTIFY_DCM_TASK_PROGRESS, 2011)                                                         \
    X(NOTIFY_DCM_MSG_TYPE1, 2012)                                                             \
    X(NOTIFY_DCM_MSG_TYPE2, 2013)                                                             \
    /* A new file record in the study store. */                                              \
    X(NOTIFY_DICOM_RECORD_NEW, 2014)                                                          \
    /* The study list deleted series of a patient: its database id as text. */              \
    X(NOTIFY_STUDY_LIST_CHANGED, 2015)                                                        \
    /* A share zip ended, addressed to its share node: integer 0 done, -1 failed. */          \
    X(NOTIFY_SHARE_ZIP_DONE, 2016)                                                            \
    /* A series' thumbnails were written: text = the series folder ending in "/". */         \
    X(NOTIFY_THUMBNAIL_READY, 2018)                                                           \
    /* LAN discovery: a node was seen; the count of present nodes. */                        \
    X(NOTIFY_LAN_NODE_SEEN, 2017)                                                             \
    /* An archive chosen for import was unpacked (1) or not (0); text: its folder. */        \
    X(NOTIFY_ARCHIVE_UNPACKED, 2026)                                                          \
    /* Files or folders handed to the program (dropped or imported). */                      \
    X(NOTIFY_LOCAL_FILES_ADDED, 2027)                                                         \
    /* The program came back to the foreground. */                                           \
    X(NOTIFY_APP_FOREGROUND, 2028)                                                            \
    X(NOTIFY_NEIGHBOR_COUNT, 2029)                                                            \
    /* The quick toolbar of a view: its DICOM menu (2031), a capture of the */                \
    /* view (2032); key = the scene's key, no addressee. */                                   \
    X(NOTIFY_QUICK_INFO, 2031)                                                                \
    X(NOTIFY_QUICK_CAPTURE, 2032)                                                             \
    /* A pixel allocation failed or was refused. */                                          \
    X(NOTIFY_OUT_OF_MEMORY, 2039)                                                             \
    /* A patient is being deleted: its database id as text. */                               \
    X(NOTIFY_PATIENT_REMOVED, 2040)                                                           \
    /* The patient list's deletion was confirmed: the row index as text, to the list. */     \
    X(NOTIFY_MENU_PATIENT_DELETE, 2053)                                                       \
    /* The series picker asks for the patient table; the patient list answers. */            \
    X(NOTIFY_SELECT_SERIES_REQUEST, 2046)                                                     \
    X(NOTIFY_SELECT_SERIES_DATA, 2047)                                                        \
    /* Favourites: notes and captures added, the list changed. */                            \
    /* A favourite DICOM image's thumbnail was written: the record id as text, to the list. */ \
    X(NOTIFY_FAVORITE_THUMB_READY, 2035)                                                      \
    X(NOTIFY_FAVORITE_TEXT_ADDED, 2041)                                                       \
    X(NOTIFY_FAVORITE_VOICE_ADDED, 2042)                                                      \
    X(NOTIFY_FAVORITE_ADD_TEXT, 2043)                                                         \
    X(NOTIFY_FAVORITE_ADD_VOICE, 2044)                                                        \
    X(NOTIFY_FAVORITE_ADDED, 2045)                                                            \
    X(NOTIFY_FAVORITES_CHANGED, 2060)                                                         \
    X(NOTIFY_FAVORITES_CHANGED_2, 2061)                                                       \
    /* The login state changed (integer 1: logged in). */                                     \
    X(NOTIFY_LOGIN_STATE, 2036)                                                               \
    /* The stored account (e-mail, id) changed or was logged out; no payload. */              \
    X(NOTIFY_ACCOUNT_INFO_CHANGED, 2037)                                                      \
    /* Download the app package (text: its address); show the new-version page */            \
    /* (text: the page's address). */                                                         \
    X(NOTIFY_APP_PACKAGE_DOWNLOAD, 2030)                                                      \
    X(NOTIFY_SHOW_NEW_VERSION, 2034)                                                          \
    /* The patient list's menus: cloud upload, and the object menu's patient and */           \
    /* series items (the command as text), each addressed to the list. */                     \
    X(NOTIFY_MENU_CLOUD_UPLOAD, 2050)                                                         \
    X(NOTIFY_MENU_OBJECT_PATIENT, 2051)                                                       \
    X(NOTIFY_MENU_OBJECT_SERIES, 2052)                                                        \
    /* The study list's cell menu (copy, send, upload, share, delete) and its */             \
    /* confirmed deletion (text: the confirmed row), each addressed to the panel. */           \
    X(NOTIFY_MENU_STUDY_1, 2054)                                                              \
    X(NOTIFY_MENU_STUDY_2, 2055)                                                              \
    X(NOTIFY_MENU_STUDY_3, 2056)                                                              \
    X(NOTIFY_MENU_STUDY_4, 2057)                                                              \
    X(NOTIFY_MENU_STUDY_5, 2058)                                                              \
    X(NOTIFY_MENU_STUDY_DELETE, 2059)                                                         \
    /* Web sharing of the screen was switched on. */                                          \
    X(NOTIFY_HTTP_SERVICE_TOGGLED, 2062)                                                      \
    /* A series was queued for the cloud upload; the cloud page should open. */               \
    X(NOTIFY_CLOUD_UPLOAD_QUEUED, 2063)                                                       \
    X(NOTIFY_OPEN_CLOUD_PAGE, 2064)                                                           \
    /* A search text for the patient list's name filter, addressed to it. */                 \
    X(NOTIFY_FILTER_TEXT_CHANGED, 2067)                                                       \
    /* The phone viewer's more menu: show the tag list of the file on show */                \
    /* (2068) or capture the selected view as a favourite (2069), */                          \
    /* addressed to the viewer scene. */                                                      \
    X(NOTIFY_MENU_DICOM_TAGS, 2068)                                                           \
    X(NOTIFY_MENU_FAVORITE, 2069)                                                             \
    /* A viewer scene's loader has ended, addressed to the scene: no */                     \
    /* payload on success, intValue -1 on a failed scan or cache. */                        \
    X(NOTIFY_SERIES_LOADED, 2000)                                                             \
    /* The series picker's answer, addressed to the viewer scene: text = a */               \
    /* new series argument. */                                                                \
    X(NOTIFY_SERIES_CHOSEN, 2048)                                                             \
    /* A pasted share link (text: the whole link), addressed to the cloud */                  \
    /* page that opened the link popup. */                                                    \
    X(NOTIFY_CLOUD_LINK_ACTION, 2049)

constexpr int NOTIFY_APPLICATION_FIRST = 2000;
constexpr int NOTIFY_APPLICATION_LAST = 2072;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_APPLICATION_NOTIFICATIONS)
