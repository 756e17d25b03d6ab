jtag newtap d1 tap -irlen 4 -expected-id 0x4ba00477
jtag newtap d2 tap -irlen 5 -expected-id 0x06413041
jtag newtap d3 tap -irlen 8
jtag newtap d4 tap -irlen 4 -expected-id 0x16413041
init
scan_chain
shutdown
