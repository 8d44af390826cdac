LDmicro0.1
CYCLE=10000 us

IO LIST
END

PROGRAM
RUNG
    PARALLEL
        SERIES
            CONTACTS Xa 0
            PARALLEL
                CONTACTS Xb 0
                SERIES
                    CONTACTS Xc 1
                    PARALLEL
                        CONTACTS Xd 0
                        CONTACTS Xe 1
                    END
                END
            END
        END
        CONTACTS Xf 0
    END
    CONTACTS Xg 1
    PARALLEL
        COIL Yq 0 0 0
        SERIES
            CONTACTS Xa 1
            COIL Yr 0 0 0
        END
        SERIES
            PARALLEL
                CONTACTS Xb 0
                CONTACTS Xd 1
            END
            COIL Ys 1 0 0
        END
    END
END
