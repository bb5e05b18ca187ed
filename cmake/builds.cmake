# The build table: one row per deliverable. Each row gives the file name, the version text,
# the bitness, the device-table rows and the build-time choices of that deliverable.
#
#   zelk_build(<name> KIND <family|job|single|pixtrel> BITS <32|64>
#              [DEVICES <bus>:<class>[:<pid>] ...]   bus is USB or TCPIP; pid is the product id
#              [OPTIONS <choice> ...])
#
# Choices:
#   IMAGE_LIBRARY      binds libPixtrel at run time and has the JPEG decode worker
#   NELUS_F61          CNelus lists feature 61
#   FISAS_F16          CFisas lists feature 16
#   OLDER_BUILD        has CVumus, lacks CDarul and CVuxonnw, CNelus lists neither 16 nor 61,
#                      reads /etc/CorvaneDriver.conf with the save path /tmp/
#   SENSE_8023_2040    ASC/ASCQ 0x8023 maps to long status 2040
#   NVM_TWO_MORE       InitializeNVM keeps two more NVM values
#   FOSIX_200_AT_300   CFosixPLUS scans a 200-dpi request at 300 dpi
#   EARLY_PAGE_READ    the earlier page-read and end-of-page padding revisions
#
# The maker's vendor id and each row's product id are cache settings with placeholder defaults.

set(ZELK_USB_VENDOR_ID "0xF5A0" CACHE STRING "USB vendor id of the scanners")

zelk_build(Darul-0.9.2015.707        KIND family BITS 32 DEVICES USB:CDarul:0x0101     OPTIONS IMAGE_LIBRARY NELUS_F61)
zelk_build(Zutax-0.9.2015.327        KIND family BITS 32 DEVICES USB:CNelus:0x0102     OPTIONS IMAGE_LIBRARY)
zelk_build(Tivax-0.9.2015.820        KIND family BITS 32 DEVICES USB:CRutal:0x0103     OPTIONS NELUS_F61 SENSE_8023_2040)
zelk_build(Ninex-0.9.2015.423        KIND family BITS 32 DEVICES USB:CZevaxE:0x0104)
zelk_build(Vuvor-0.9.2015.423        KIND family BITS 32 DEVICES USB:CBetixD2:0x0105)
zelk_build(Furil-0.9.2015.423        KIND family BITS 32 DEVICES USB:CFosixPLUS:0x0106)
zelk_build(Nitol+-0.9.2015.120       KIND family BITS 32 DEVICES USB:CVenun:0x0107     OPTIONS EARLY_PAGE_READ)
zelk_build(MuxixC2+-0.9.2015.120     KIND family BITS 32 DEVICES USB:CFisas:0x0108     OPTIONS FISAS_F16 EARLY_PAGE_READ)
zelk_build(Vunar-0.9.2015.120        KIND family BITS 32 DEVICES USB:CRalunD2:0x0109   OPTIONS EARLY_PAGE_READ)
zelk_build(Rinix-0.9.2015.120        KIND family BITS 32 DEVICES USB:CRinix:0x010A     OPTIONS EARLY_PAGE_READ)
zelk_build(Nosix-0.9.2015.120        KIND family BITS 32 DEVICES USB:CVenun:0x010B     OPTIONS EARLY_PAGE_READ)
zelk_build(BetixE2+-0.9.2015.120     KIND family BITS 32 DEVICES USB:CBetixD2:0x010C   OPTIONS EARLY_PAGE_READ)
zelk_build(Dumos-0.9.2014.1014       KIND family BITS 32 DEVICES USB:CFosixPLUS:0x010D OPTIONS OLDER_BUILD EARLY_PAGE_READ)
zelk_build(MuxixN_x64-0.9.2015.326   KIND family BITS 64 DEVICES USB:CFisas:0x010E TCPIP:CFisas OPTIONS FISAS_F16 NVM_TWO_MORE)
zelk_build(VevolUB_x64-0.9.2015.710  KIND family BITS 64 DEVICES USB:CFosixPLUS:0x010F OPTIONS NELUS_F61 FOSIX_200_AT_300)
zelk_build(Doril_x64-0.9.2015.707    KIND family BITS 64 DEVICES USB:CRalunD2:0x0110   OPTIONS NELUS_F61)
zelk_build(Goler_x64-0.9.2015.423    KIND family BITS 64 DEVICES USB:CVenun:0x0111)
zelk_build(VevolU_x64-0.9.2015.120   KIND family BITS 64 DEVICES USB:CFosixPLUS:0x0112 OPTIONS EARLY_PAGE_READ)
zelk_build(Rerus_x64-0.9.2015.120    KIND family BITS 64 DEVICES USB:CVenun:0x0113     OPTIONS EARLY_PAGE_READ)
zelk_build(Verun_x64-0.9.2015.120    KIND family BITS 64 DEVICES USB:CVerun:0x0114     OPTIONS EARLY_PAGE_READ)
zelk_build(Venun+_x64-0.9.2015.120   KIND family BITS 64 DEVICES USB:CVenun:0x0115     OPTIONS EARLY_PAGE_READ)
zelk_build(BetixD2+_x64-0.9.2015.120 KIND family BITS 64 DEVICES USB:CBetixD2:0x0116   OPTIONS EARLY_PAGE_READ)
zelk_build(ZevaxE_x64-0.9.2015.120   KIND family BITS 64 DEVICES USB:CZevaxE:0x0117    OPTIONS EARLY_PAGE_READ)
zelk_build(Vurur_x64-0.9.2015.120    KIND family BITS 64 DEVICES USB:CVerun:0x0118     OPTIONS EARLY_PAGE_READ)
zelk_build(Vevol+_x64-0.9.2015.120   KIND family BITS 64 DEVICES USB:CVevolPLUS:0x0119 OPTIONS EARLY_PAGE_READ)
zelk_build(Momis_x64-0.9.2015.120    KIND family BITS 64 DEVICES USB:CFosixPLUS:0x011A OPTIONS EARLY_PAGE_READ)
zelk_build(Pixan_x64-0.9.2015.120    KIND family BITS 64 DEVICES USB:CRalunD2:0x011B   OPTIONS EARLY_PAGE_READ)
zelk_build(Bulus-0.9.2015.707        KIND job     BITS 32 DEVICES USB:CBulus:0x0201)
zelk_build(Metos_x64-0.9.2015.707    KIND job     BITS 64 DEVICES USB:CBulus:0x0202)
zelk_build(LamixPlus-0.9.2016.0524   KIND single  BITS 32 DEVICES USB:LamixPlus:0x0301)
zelk_build(Pixtrel                   KIND pixtrel BITS 32)
