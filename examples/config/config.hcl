# HCL version 1 (.hcl, .tfvars): sections as dotted top-level keys
server.addr = "127.0.0.1:9090"
db.host     = "127.0.0.1"
db.port     = 3306
db.user     = "endpoints"
db.pass     = "change-me"
db.name     = "endpoints"
