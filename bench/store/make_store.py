# Builds a study store of 1,000 patients x 2 studies x 5 series x 10 images
# in the store's schema. Usage: make_store.py ROOT CT_SAMPLE
# The first file of each series of patient 1 is a copy of the CT sample.
import os
import shutil
import sqlite3
import sys

root, sample = sys.argv[1], sys.argv[2]
os.makedirs(root, exist_ok=True)
db = sqlite3.connect(os.path.join(root, "dicomDB"))
db.executescript("""
create table version (ID integer primary key autoincrement,version integer);
insert into version(version) values (4);
create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,patientIDHospital TEXT,updateTime TEXT);
create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);
create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time TEXT,studyDesc TEXT,SeriesDesc TEXT,updateTime TEXT,path TEXT);
create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID TEXT,file TEXT);
create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name TEXT,wifi TEXT,appid TEXT);
create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image TEXT,valid integer,updateTime datetime,scale float);
create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null);
""")
series_id = 0
for p in range(1, 1001):
    db.execute("insert into patient(name,sex,birthday,patientIDHospital,updateTime) values (?,?,?,?,?)",
               ("P^%d" % p, "M", "19700101", "ID%d" % p, "2020-01-01 00:%02d:%02d" % (p // 60 % 60, p % 60)))
    for s in range(2):
        cur = db.execute("insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) "
                         "values (?,?,?,?,?,?,?)",
                         (p, "1.2.%d.%d" % (p, s), "S%d" % s, "desc", "20200101", "101010", "2020-01-01 10:10:10"))
        study = cur.lastrowid
        for r in range(5):
            folder = "P^%d_ID%d/%d/%d/" % (p, p, s, r)
            cur = db.execute("insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) "
                             "values (?,?,?,?,?,?,?,?)",
                             (study, "1.3.%d.%d.%d" % (p, s, r), "20200101", "101010", "desc", "series",
                              "2020-01-01 10:10:%02d" % r, folder))
            sid = cur.lastrowid
            db.executemany("insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)",
                           [(sid, "1.4.%d.%d.%d.%d" % (p, s, r, i), str(i + 1), "f%d" % i) for i in range(10)])
            if p == 1:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                shutil.copy(sample, os.path.join(root, folder, "f0"))
db.commit()
db.close()
