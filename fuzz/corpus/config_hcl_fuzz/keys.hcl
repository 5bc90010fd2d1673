server.addr = ":8081"
db.port = 3307
f = 1.5e3
l = [1, "a", true]
db "x" { host = "h" }
/* c */ h = <<EOT
line
EOT
