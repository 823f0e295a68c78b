// Notification ids of the imaging range, 9001-9161: view commands and events
// of the imaging SDK, slice and volume loading. An id has one name and one
// meaning program-wide; a new id of this range is added to the list here and
// nowhere else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_IMAGING_NOTIFICATIONS(X)                                                       \
    /* Slice steps of a 2-D view: intValue = the step (1 without payload); */                \
    /* 9001 raises the slice index, 9002 lowers it; 9003 goes to the middle */               \
    /* plane. Addressed to the render window. */                                             \
    X(NOTIFY_SLICE_PREVIOUS, 9001)                                                           \
    X(NOTIFY_SLICE_NEXT, 9002)                                                               \
    X(NOTIFY_SLICE_MIDDLE, 9003)                                                             \
    /* Browse from a slice: intValue = the first tile's slice index. */                      \
    X(NOTIFY_VIEWER_CMD_9005, 9005)                                                          \
    /* Slab of a 2-D view: projection mode (intValue), thickness step and */                 \
    /* thickness (floatValue, mm). */                                                        \
    X(NOTIFY_SLAB_MODE, 9006)                                                                \
    X(NOTIFY_SLAB_THICKNESS_STEP, 9007)                                                      \
    X(NOTIFY_SLAB_OFF, 9008)                                                                 \
    /* Volume view: orbit by floatValue radians (not while the cine plays). */               \
    X(NOTIFY_VIEWER_CMD_9009, 9009)                                                          \
    /* View kinds of a 2-D view: oblique, axial, sagittal, coronal, the */                   \
    /* acquired slices. */                                                                   \
    X(NOTIFY_VIEW_OBLIQUE, 9010)                                                             \
    X(NOTIFY_VIEW_AXIAL, 9012)                                                               \
    X(NOTIFY_VIEW_SAGITTAL, 9013)                                                            \
    X(NOTIFY_VIEW_CORONAL, 9014)                                                             \
    X(NOTIFY_VIEW_SLICE, 9018)                                                               \
    /* A browser's tiles moved to new slices: no payload; to its owner, next */              \
    /* dispatch. */                                                                          \
    X(NOTIFY_SLICE_SYNC, 9020)                                                               \
    /* Redraw a 2-D view; relayed through the owner between linked views. */                 \
    X(NOTIFY_VIEWER_CMD_9022, 9022)                                                          \
    /* Tile grids of a browser: 1 x 1, 1 row x 2 columns, 2 rows x 1, 2 x 2, */              \
    /* fitted to the image. */                                                               \
    X(NOTIFY_TILE_1X1, 9023)                                                                 \
    X(NOTIFY_TILE_1X2, 9024)                                                                 \
    X(NOTIFY_TILE_2X1, 9025)                                                                 \
    X(NOTIFY_TILE_2X2, 9026)                                                                 \
    X(NOTIFY_TILE_AUTO, 9027)                                                                \
    /* Window of a 2-D view: the data's default window; a window from text */                \
    /* JSON "ww", "wl" (9035). */                                                            \
    X(NOTIFY_WL_DEFAULT, 9028)                                                               \
    /* The window/level text of an overlay was touched: open the input of a */               \
    /* window. Poster: the text; no payload; to the render window, one-by-one. */            \
    X(NOTIFY_WL_INPUT, 9029)                                                                 \
    /* The window/level dialog's answer: text = JSON "ww", "wl" ("%.6f"), */                 \
    /* key = the opener's key. Poster: the dialog; no addressee; one-by-one. */              \
    X(NOTIFY_WL_INPUT_DONE, 9030)                                                            \
    /* Window curve of a 2-D view: linear, log10, inverse log10. */                          \
    X(NOTIFY_OPACITY_LINEAR, 9032)                                                           \
    X(NOTIFY_OPACITY_LOG10, 9033)                                                            \
    X(NOTIFY_OPACITY_LOG10_INV, 9034)                                                        \
    X(NOTIFY_WL_SET, 9035)                                                                   \
    /* The window/level tool was left: the probe tool again. */                              \
    X(NOTIFY_WL_REFRESH, 9036)                                                               \
    /* A colour table for a 2-D view: text = the table's file name. */                       \
    X(NOTIFY_SET_CLUT, 9037)                                                                 \
    /* The capture menu of a viewer scene: the whole window, the viewer area, */             \
    /* the focused view; addressed to the scene. */                                          \
    X(NOTIFY_CAPTURE_MENU_1, 9038)                                                           \
    X(NOTIFY_CAPTURE_MENU_2, 9039)                                                           \
    X(NOTIFY_CAPTURE_MENU_3, 9040)                                                           \
    /* Tools of a 2-D view's interactor: probe, window, zoom, pan, plane */                  \
    /* rotation, step counter. */                                                            \
    X(NOTIFY_TOOL_SELECT, 9041)                                                              \
    X(NOTIFY_TOOL_WINDOW, 9042)                                                              \
    X(NOTIFY_TOOL_ZOOM, 9043)                                                                \
    X(NOTIFY_TOOL_MOVE, 9044)                                                                \
    /* Trackball tool of a volume view: orbit by dragging. */                                \
    X(NOTIFY_TOOL_ROTATE, 9045)                                                              \
    X(NOTIFY_TOOL_ROTATE_IMAGE, 9046)                                                        \
    X(NOTIFY_TOOL_STEP_DRAG, 9047)                                                           \
    /* Mirror a view left-right (9048) or top-bottom (9049); roll it by */                   \
    /* floatValue radians (9050). */                                                         \
    X(NOTIFY_FLIP_X, 9048)                                                                   \
    X(NOTIFY_FLIP_Y, 9049)                                                                   \
    X(NOTIFY_ROTATE_ANGLE, 9050)                                                             \
    /* Paging through slices by dragging (the interactor's default tool). */                 \
    X(NOTIFY_VIEWER_CMD_9051, 9051)                                                          \
    /* Measurement tools: cut plane, length, point, angle, circle, polygon, */               \
    /* label, selection. */                                                                  \
    X(NOTIFY_ROI_TOOL_CUTPLANE, 9052)                                                        \
    X(NOTIFY_ROI_TOOL_LENGTH, 9053)                                                          \
    X(NOTIFY_ROI_TOOL_POINT, 9054)                                                           \
    X(NOTIFY_ROI_TOOL_ANGLE, 9055)                                                           \
    X(NOTIFY_ROI_TOOL_CIRCLE, 9056)                                                          \
    X(NOTIFY_ROI_TOOL_POLYGON, 9057)                                                         \
    X(NOTIFY_ROI_TOOL_LABEL, 9058)                                                           \
    X(NOTIFY_ROI_TOOL_SELECT, 9059)                                                          \
    /* Remove a measurement: intValue3 = the reference id of its record. */                  \
    X(NOTIFY_ROI_REMOVE, 9060)                                                               \
    /* Cine commands to an image node, addressed to its render window: play */               \
    /* or stop, slower (or the previous frame), faster (or the next frame). */              \
    X(NOTIFY_CINE_TOGGLE, 9061)                                                               \
    /* Cine playback state of an image node: intValue 1 playing, 0 stopped; */               \
    /* to its render window, at the next dispatch. */                                        \
    X(NOTIFY_CINE_STATE, 9062)                                                                \
    X(NOTIFY_CINE_PREV, 9063)                                                                 \
    X(NOTIFY_CINE_NEXT, 9064)                                                                 \
    /* Whether the shown slice can play, step back and step on: intValue 1 */                \
    /* for a slice of several frames, else 0; to the render window, at the */                \
    /* next dispatch. */                                                                     \
    X(NOTIFY_CINE_PLAY_ENABLED, 9065)                                                         \
    X(NOTIFY_CINE_PREV_ENABLED, 9066)                                                         \
    X(NOTIFY_CINE_NEXT_ENABLED, 9067)                                                         \
    /* Start or stop a cine: a browser's loop, a volume view's rotation. */                  \
    X(NOTIFY_VIEWER_CMD_9068, 9068)                                                          \
    /* Browse one slice back (9069) or on (9070), wrapping; a volume view */                 \
    /* turns by 5 degrees instead; while playing, slower or faster. */                       \
    X(NOTIFY_SERIES_PRIOR, 9069)                                                             \
    X(NOTIFY_SERIES_NEXT, 9070)                                                              \
    /* A cine's state (a browser's or a volume view's): intValue 1 playing, */               \
    /* 0 stopped; to its owner, next dispatch. */                                            \
    X(NOTIFY_PLAY_STATE, 9071)                                                               \
    /* Frame a volume view from direction intValue 1-6: superior, inferior, */               \
    /* anterior, posterior, right, left. */                                                  \
    X(NOTIFY_VR_ORIENTATION, 9072)                                                           \
    /* Overlay DICOM information of the views of a scene (payload key): */                   \
    /* compact (9073) or full (9074). No addressee. */                                       \
    X(NOTIFY_DCM_MENU_1, 9073)                                                               \
    X(NOTIFY_DCM_MENU_2, 9074)                                                               \
    /* The DICOM tag list of the focused view's file; addressed to the scene. */             \
    X(NOTIFY_DCM_MENU_TAGS, 9075)                                                            \
    /* A view's own drag, applied at once. Pan: payload text JSON "x", "y" */                \
    /* in window pixels ("%.4f"); zoom: floatValue = the factor. Addressed */                \
    /* to the render window. */                                                              \
    X(NOTIFY_DRAG_PAN, 9076)                                                                 \
    X(NOTIFY_DRAG_ZOOM, 9077)                                                                \
    X(NOTIFY_PINCH_ZOOM, 9078)                                                               \
    /* A window drag step: text JSON "ww", "wl"; relayed through the owner. */               \
    X(NOTIFY_DRAG_WINDOW, 9079)                                                              \
    /* Interactor events a 2-D view passes to its owner: 9080, the end of */                 \
    /* paging (9081), a step of the step counter (9082, intValue 1 or -1). */                \
    X(NOTIFY_VIEWER_EVENT_9080, 9080)                                                        \
    X(NOTIFY_VIEWER_EVENT_9081, 9081)                                                        \
    X(NOTIFY_DRAG_STEP, 9082)                                                                \
    /* The total of a finished drag, for the linked views: from the view to */               \
    /* its owner, and from the owner back to the views that repeat it. */                    \
    X(NOTIFY_SYNC_PAN, 9083)                                                                 \
    X(NOTIFY_SYNC_ZOOM, 9084)                                                                \
    /* The window of a finished window drag, for the linked views: text JSON */              \
    /* "ww", "wl" ("%i"); 9086 the same for a second layer. */                               \
    X(NOTIFY_SYNC_WINDOW, 9085)                                                              \
    X(NOTIFY_SYNC_SECONDARY_WINDOW, 9086)                                                    \
    /* Bring the located point back inside a view's margins. */                              \
    X(NOTIFY_RECENTER_CURSOR, 9087)                                                          \
    /* A drag that turns the oblique plane: text JSON "x", "y" in pixels (122 */             \
    /* pixels turn a quarter). */                                                            \
    X(NOTIFY_DRAG_OBLIQUE_ROTATE, 9088)                                                      \
    /* The overlay's edge texts. Payload text: flat JSON "t", "r", "b", "l"; */              \
    /* addressed to the render window. */                                                    \
    X(NOTIFY_OVERLAY_UPDATE, 9089)                                                           \
    /* The world point under the mouse for the overlay. Payload text: flat */                \
    /* JSON "x", "y", "z"; addressed to the render window. */                                \
    X(NOTIFY_OVERLAY_MOUSE_POS, 9090)                                                        \
    /* A colour table's window changed. Poster: the table; payload text: flat */             \
    /* JSON with "ww" (width) and "wl" (level); addressed to the table's addressee. */       \
    X(NOTIFY_OVERLAY_WINDOW_LEVEL, 9091)                                                      \
    /* The shown slice of an image actor: text, flat JSON with "index" (1-based, */          \
    /* "-1" in oblique mode) and "count" (planes, "0" in oblique mode). Poster: */           \
    /* the actor; to its render window; one-by-one queue, pending copy cancelled. */         \
    X(NOTIFY_OVERLAY_SLICE_INDEX, 9092)                                                       \
    /* A view's text for the overlay. Payload text; to the render window. */                 \
    X(NOTIFY_OVERLAY_VIEW_TEXT, 9093)                                                        \
    /* Overlay items filled from the DICOM information text (the item ids of */              \
    /* its keys: studyID, seriesID, hospital, seriesTime, patient, */                        \
    /* patientInfo, imageDesc); never posted. */                                             \
    X(NOTIFY_OVERLAY_STUDY_ID, 9095)                                                         \
    X(NOTIFY_OVERLAY_SERIES_ID, 9096)                                                        \
    /* The shown slice's position text ("S:2.5", "R:10.0", ...). Poster: the */              \
    /* image actor; to its render window; at the next dispatch. */                           \
    X(NOTIFY_OVERLAY_POSITION, 9097)                                                          \
    /* The slab thickness in mm (floatValue). Poster: the image actor; to its */             \
    /* render window; at the next dispatch. */                                               \
    X(NOTIFY_OVERLAY_THICKNESS, 9098)                                                         \
    X(NOTIFY_OVERLAY_HOSPITAL, 9099)                                                         \
    X(NOTIFY_OVERLAY_SERIES_TIME, 9100)                                                      \
    X(NOTIFY_OVERLAY_PATIENT, 9101)                                                          \
    X(NOTIFY_OVERLAY_PATIENT_INFO, 9102)                                                     \
    X(NOTIFY_OVERLAY_IMAGE_DESC, 9103)                                                       \
    /* The DICOM information of a view for its overlay. Payload text: flat */                \
    /* JSON (keys as above); addressed to the render window. */                              \
    X(NOTIFY_OVERLAY_DICOM_INFO, 9104)                                                       \
    /* A located world point: text JSON "x", "y", "z". */                                    \
    X(NOTIFY_SYNC_POSITION, 9105)                                                            \
    /* A world point to project onto a view's slice as its located point: */                 \
    /* text JSON "x", "y", "z". */                                                           \
    X(NOTIFY_PROJECT_CURSOR, 9106)                                                           \
    /* The plane under the cursor for the reference lines. Payload text: flat */             \
    /* JSON, "nx1".."nx3", "ny1".."ny3" (in-plane directions), "nz1".."nz3" */               \
    /* (normal), "x", "y", "z" (the cursor point), "%.6f"; addressed to the */               \
    /* render window. */                                                                     \
    X(NOTIFY_CROSSLINE_MOUSE_POS, 9107)                                                      \
    /* Make a view's cross-line actor when missing. */                                       \
    X(NOTIFY_ENSURE_CROSSLINE, 9108)                                                         \
    /* Show or move a view's focus frame. Poster: the cross-line actor; text: */             \
    /* flat JSON "width", "height", "x", "y" (world position), "r", "g", "b" */              \
    /* (0..1), "f" (1 show); no addressee, at the next dispatch. */                          \
    X(NOTIFY_IMAGE_BOX, 9109)                                                                \
    /* Hide the focus frame. Poster: the cross-line actor; no payload, no */                 \
    /* addressee, at the next dispatch. */                                                   \
    X(NOTIFY_IMAGE_BOX_HIDE, 9110)                                                           \
    /* A render window's camera was moved by one of its operations. Poster and */            \
    /* addressee: the window; one-by-one queue, one pending copy at most. */                 \
    X(NOTIFY_CROSSLINE_UPDATE, 9111)                                                          \
    /* A render window was drawn in this frame (once per frame). Poster and */               \
    /* addressee: the window; at the next dispatch; no payload. */                           \
    X(NOTIFY_RENDER_WINDOW_EVENT_9113, 9113)                                                  \
    /* A volume view's interaction starts (9114) or ends (9115). Addressed to */           \
    /* the render window; no payload. */                                                      \
    X(NOTIFY_VR_ACTOR_EVENT_9114, 9114)                                                       \
    X(NOTIFY_VR_ACTOR_EVENT_9115, 9115)                                                       \
    /* A measurement text was dragged. Poster: the text; no payload; addressed to */         \
    /* the text's parent (the render window), at the next dispatch. */                       \
    X(NOTIFY_TEXT_NODE_MOVED, 9116)                                                           \
    /* A touch on a measurement text ended (tap or drag). Poster: the text; no */            \
    /* payload; addressed to the text's measurement actor, at the next dispatch. */          \
    X(NOTIFY_TEXT_NODE_RELEASED, 9117)                                                        \
    /* A label text was edited. Poster: the editor; payload text: the new text; */           \
    /* addressed to the label's actor, at the next dispatch. */                              \
    X(NOTIFY_TEXT_EDITED, 9118)                                                               \
    /* A label's text was released: the 2-D viewer shows its editor state. */                \
    /* Poster: the label actor; intValue3 = the actor's reference id (the */                 \
    /* window selects the label only while it still shows it); addressed */                  \
    /* to the render window, at the next dispatch. */                                        \
    X(NOTIFY_ROI_TO_VIEW_9119, 9119)                                                          \
    /* A text editor was opened for a label. Poster: the text; no payload; */                \
    /* addressed to the text's parent (the render window), at the next dispatch. */          \
    X(NOTIFY_TEXT_NODE_TO_VIEW_9120, 9120)                                                    \
    /* The image actor shows another slice. Payload text: flat JSON with */                  \
    /* "index" (the slice number, or the window's reference id for an oblique */             \
    /* reslice); addressed to the render window. */                                          \
    X(NOTIFY_IMAGE_ACTOR_9121, 9121)                                                          \
    /* The image actor shows another orientation. Payload text: flat JSON with */            \
    /* "orient" (1 axial, 2 sagittal, 3 coronal, 100 oblique); addressed to the */           \
    /* render window. */                                                                     \
    X(NOTIFY_IMAGE_ACTOR_9122, 9122)                                                          \
    /* Measurement statistics. Request (poster: the measurement actor): payload */           \
    /* object = a copy of its record, intValue = its number, intValue2 = the */              \
    /* record's key. Answer (poster: the image actor): the same integers and the */          \
    /* text. Both addressed to the render window, one-by-one queue. */                       \
    X(NOTIFY_ROI_STATISTICS, 9123)                                                            \
    /* A measurement handle was selected (intValue 1) or let go (-1). Poster: */             \
    /* the measurement actor; no addressee; one-by-one queue. */                             \
    X(NOTIFY_ROI_COUNT_CHANGED, 9124)                                                         \
    /* A cut plane's two ends moved: text JSON "x1".."z2"; the view adds the */              \
    /* line's in-plane axes "nx1".."nz2" and relays it to its owner. */                      \
    X(NOTIFY_LOCATE_POINT, 9125)                                                             \
    /* A render window was activated: a touch on it took the gesture capture. */             \
    /* Poster: the window's interactor; no payload; addressed to the window, at */           \
    /* the next dispatch. */                                                                 \
    X(NOTIFY_VIEWER_CMD_9126, 9126)                                                          \
    /* A view was touched: object = the area (its key's context); no */                      \
    /* addressee, next dispatch. */                                                          \
    X(NOTIFY_VIEW_AREA_ACTIVATED, 9127)                                                      \
    /* The active view changed: object = the view, key = its key; no */                      \
    /* addressee, next dispatch. */                                                          \
    X(NOTIFY_WINDOW_CHANGED, 9128)                                                           \
    /* A render window's size or place changed. Poster: the window; no */                    \
    /* addressee; one-by-one queue; payload object = the window, key = its key. */           \
    X(NOTIFY_RENDER_WINDOW_RESIZED, 9129)                                                     \
    /* A 2-D view was cleaned up: key = its key, intValue3 = its reference */                \
    /* id; no addressee, next dispatch. */                                                   \
    X(NOTIFY_VIEWER_CLEANUP, 9130)                                                           \
    /* Maximise a view, link views, capture a favourite: no addressee. */                    \
    X(NOTIFY_VIEW_MAXIMIZE, 9132)                                                            \
    /* A view's maximised state: intValue 1 maximised, 0 not; key = its key; */              \
    /* no addressee, one-by-one. */                                                          \
    X(NOTIFY_VIEW_MAXIMIZED_STATE, 9133)                                                     \
    X(NOTIFY_VIEW_LINK, 9134)                                                                \
    X(NOTIFY_FAVORITE_CAPTURE, 9135)                                                         \
    /* A captured slice: buffer = a new slice record with its own malloc'd */                \
    /* pixels, taken over by the receiver (isSliceInfo::freeWithPixels); key */              \
    /* = the view's key. No addressee, one-by-one. */                                        \
    X(NOTIFY_FAVORITE_IMAGE_READY, 9136)                                                     \
    /* A favourite capture was stored by the study database. */                              \
    X(NOTIFY_FAVORITE_SAVED, 9137)                                                            \
    /* Keep the focus frame of a render window: its hiding does nothing. */                  \
    X(NOTIFY_VIEWER_CMD_9139, 9139)                                                          \
    /* A volume-rendering preset thumbnail is ready. No poster; addressed to the */         \
    /* requester's reference id, one per dispatch. Payload text: the thumbnail */             \
    /* path; buffer: a malloc'd copy of the preset, owned by the payload. */                 \
    X(NOTIFY_VR_IMAGE_READY, 9140)                                                            \
    /* A volume-rendering preset chosen for a volume view: buffer = an */                    \
    /* isVRPresetData. */                                                                    \
    X(NOTIFY_VR_PRESET_SELECTED, 9141)                                                       \
    /* The level of detail of volume views while the user moves the camera. */           \
    /* No addressee; payload floatValue = the level (larger is coarser). */                   \
    X(NOTIFY_VR_LOD, 9144)                                                                    \
    /* Stop accepting wheel input in a render window. */                                     \
    X(NOTIFY_VIEWER_CMD_9145, 9145)                                                          \
    /* A prioritized slice has arrived. Payload intValue2 = slice key; addressed */          \
    /* to the owner that asked, at the next dispatch. */                                     \
    X(NOTIFY_SLICE_LOADED, 9146)                                                              \
    /* A slice file could not be read. No payload, no addressee. */                          \
    X(NOTIFY_DICOM_LOAD_FAILED, 9147)                                                         \
    /* One slice loaded. Payload floatValue = loaded / slice count, intValue2 = */           \
    /* the output's key. No addressee, at the next dispatch. */                              \
    X(NOTIFY_LOAD_PROGRESS, 9148)                                                             \
    /* NOTIFY_LOAD_PROGRESS of the series an image actor shows, passed on: the */           \
    /* same payload, from the actor to its render window, at the next dispatch. */           \
    X(NOTIFY_VIEW_LOAD_PROGRESS, 9149)                                                        \
    /* A load from the DICOM files has ended (its ".raw" written when every */               \
    /* slice arrived). Payload key = the reader's notification key. No */                    \
    /* addressee, one-by-one queue. */                                                       \
    X(NOTIFY_VOLUME_READY, 9150)                                                              \
    /* View commands of a viewer area: 9011 reports the oblique plane of an */               \
    /* oblique cell; 9015 is handed to a 2-D view, which ignores it; 9016 and */             \
    /* 9017 turn a cell into volume rendering (first and second kind); 9019 */               \
    /* turns a plane cell to the next plane; 9021 asks the scene to pick a */                \
    /* series (no payload, one-by-one queue). */                                             \
    X(NOTIFY_VIEWER_CMD_9011, 9011)                                                          \
    X(NOTIFY_VIEWER_CMD_9015, 9015)                                                          \
    X(NOTIFY_VIEW_3D, 9016)                                                                  \
    X(NOTIFY_VIEW_3D_SECOND, 9017)                                                           \
    X(NOTIFY_VIEW_NEXT_PLANE, 9019)                                                          \
    X(NOTIFY_CHOOSE_SERIES, 9021)                                                            \
    /* The default window of the second (fused) layer of a 2-D view. */                      \
    X(NOTIFY_WL_DEFAULT_SECONDARY, 9031)                                                     \
    /* A locate line of the oblique locator relayed by the scene: text JSON */               \
    /* "x1".."z1" and the line's in-plane axes "nx1".."nz2". */                              \
    X(NOTIFY_LOCATE_POINT_RELAY, 9131)                                                       \
    /* Hide the prior and next buttons of a browser. */                                      \
    X(NOTIFY_VIEWER_CMD_9138, 9138)                                                          \
    /* From a viewer area to its scene: intValue 1 when the focused cell */                  \
    /* shows volume rendering, else 0. 9152: the oblique plane's centre */                   \
    /* ("x", "y", "z") and reference view "type" ("axial", "sag", */                         \
    /* "cor", "slice"); 9153: its centre "px".."pz" and normal */                            \
    /* "nx".."nz". The scene hands both to the oblique locator's area. */                    \
    X(NOTIFY_OBLIQUE_MODE, 9151)                                                             \
    X(NOTIFY_OBLIQUE_SYNC_A, 9152)                                                           \
    X(NOTIFY_OBLIQUE_SYNC_B, 9153)                                                           \
    /* A protocol chosen for the current viewer area: text = the protocol */                 \
    /* name. To the view-grid manager, which passes it to its scene and */                   \
    /* the area's display-mode manager. 9155: the grid layout, text = */                     \
    /* "1x1", "1x2", "2x1", "1x3" or "3x1". */                                               \
    X(NOTIFY_DISPLAY_MODE, 9154)                                                             \
    X(NOTIFY_WINDOW_LAYOUT, 9155)                                                            \
    /* A phase chosen in the phase menu: text = its index; to the scene. */                  \
    X(NOTIFY_PHASE_SELECTED, 9156)                                                           \
    /* Hand the visible rectangle of a view to its image actor's region crop: */             \
    /* key = the scene's key; addressed to the view. */                                      \
    X(NOTIFY_REFORMAT_REQUEST, 9157)                                                         \
    /* One plane of a region crop: buffer = a new slice record with its own */               \
    /* malloc'd pixels, taken over by the receiver (isSliceInfo::freeWithPixels); */         \
    /* text = the run's batch text; intValue = planes still to come; key = the */            \
    /* actor's key. Poster: the image actor; no addressee; at the next dispatch. */          \
    X(NOTIFY_REFORMAT_DATA, 9158)                                                            \
    /* No notification: the id of overlay items that follow none. */                         \
    X(NOTIFY_OVERLAY_LABEL, 9159)                                                            \
    /* An image node shows another frame of its slice (a cine step, or back */               \
    /* to the first frame): intValue = the frame. To the render window, at */                \
    /* the next dispatch; measurements on it read their values again. */                     \
    X(NOTIFY_CINE_FRAME_SHOWN, 9160)                                                         \
    /* An image node has taken the image it shows from its filter again */                   \
    /* (another slice or plane, slab thickness or projection, phase, or pixels */            \
    /* that arrived): no payload. To the render window, at the next */                       \
    /* dispatch; measurements on it read their values again. */                              \
    X(NOTIFY_IMAGE_REMADE, 9161)

constexpr int NOTIFY_IMAGING_FIRST = 9001;
constexpr int NOTIFY_IMAGING_LAST = 9161;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_IMAGING_NOTIFICATIONS)
