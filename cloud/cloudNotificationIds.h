// Notification ids of the cloud range, 11000-11024. An id has one name and
// one meaning program-wide; a new id of this range is added to the list here
// and nowhere else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_CLOUD_NOTIFICATIONS(X)                                                         \
    /* Relays of the transfer worker (payload: the job text unless told). */                  \
    X(NOTIFY_CLOUD_JOB_DONE, 11000)                                                           \
    /* A job failed: the job text with the failure words under "info". */                     \
    X(NOTIFY_CLOUD_JOB_FAILED, 11001)                                                         \
    /* Transfer progress: integer = percent, text = the running job's text. */               \
    X(NOTIFY_CLOUD_TRANSFER_PROGRESS, 11002)                                                  \
    /* Zip progress: integer = percent, text = the running job's text. */                    \
    X(NOTIFY_CLOUD_ZIP_PROGRESS, 11003)                                                       \
    /* After each imported file: integer = percent, text = the job text. */                  \
    X(NOTIFY_CLOUD_IMPORT_PROGRESS, 11004)                                                    \
    /* The zip of an upload is ready. */                                                      \
    X(NOTIFY_CLOUD_STEP_ENCODE, 11005)                                                        \
    /* A download's object has been fetched. */                                               \
    X(NOTIFY_CLOUD_STEP_DECODE, 11006)                                                        \
    /* An upload job starts. */                                                               \
    X(NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, 11007)                                                  \
    /* A download's archive has been deciphered. */                                           \
    X(NOTIFY_CLOUD_STEP_UNZIP, 11008)                                                         \
    /* The enciphered archive of an upload is ready. */                                       \
    X(NOTIFY_CLOUD_STEP_SEND, 11009)                                                          \
    /* A download job starts. */                                                              \
    X(NOTIFY_CLOUD_STEP_DOWNLOAD, 11010)                                                      \
    /* A download's archive has been unzipped. */                                             \
    X(NOTIFY_CLOUD_STEP_IMPORT, 11011)                                                        \
    /* The first described import: {"ossCommand","commandIndex","info","folder"}. */         \
    X(NOTIFY_CLOUD_STEP_IMPORT_ITEM, 11012)                                                   \
    /* The series is already in the cloud: the job text with "detail". */                    \
    X(NOTIFY_CLOUD_SERIES_PRESENT, 11013)                                                     \
    /* To the sync service: a job succeeded. */                                               \
    X(NOTIFY_CLOUD_WORKER_OK, 11014)                                                          \
    /* To the sync service: a job failed ("info" = the failure words). */                    \
    X(NOTIFY_CLOUD_WORKER_FAILED, 11015)                                                      \
    /* 11016-11019 and 11023 name their user (ossDBPostData, cloud/ossDB.h). */               \
    /* Space and flow of a user: text {"space","flow","userid"}. */                           \
    X(NOTIFY_CLOUD_INFO, 11016)                                                               \
    /* The cloud patients of a user: buffer = an NSDBDataModel owned by the payload. */       \
    X(NOTIFY_CLOUD_PATIENTS_READY, 11017)                                                     \
    /* Studies and series of a cloud patient: buffer = the table, text = the request. */     \
    X(NOTIFY_CLOUD_STUDIES_READY, 11018)                                                      \
    /* The first storage allowance of a user has arrived; no text. */                         \
    X(NOTIFY_CLOUD_READY, 11019)                                                              \
    /* To the sync service: user id + "," + change text, or "" when none. */                 \
    X(NOTIFY_CLOUD_SYNC_CHANGES, 11020)                                                       \
    /* To the sync service: the applied answer, or "" when it was refused. */                \
    X(NOTIFY_CLOUD_SYNC_APPLIED, 11021)                                                       \
    /* A sync cycle ended: integer 1 after a good update answer, else no payload. */         \
    X(NOTIFY_CLOUD_SYNC_RESULT, 11022)                                                        \
    /* A cloud patient lost its last series: text = the patient's row id. */                  \
    X(NOTIFY_CLOUD_PATIENT_REMOVED, 11023)                                                    \
    /* A message from the platform for the user; payload text = the message. */              \
    X(NOTIFY_PLATFORM_MESSAGE, 11024)

constexpr int NOTIFY_CLOUD_FIRST = 11000;
constexpr int NOTIFY_CLOUD_LAST = 11024;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_CLOUD_NOTIFICATIONS)
