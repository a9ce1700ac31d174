<?php
$config = [
    'admin' => ['core:AdminPassword'],
    'example-userpass' => [
        'exampleauth:UserPass',
        // The password comes from the test, never from a file.
        'alice:' . getenv('SAML_PASSWORD') => ['uid' => ['alice']],
    ],
];
